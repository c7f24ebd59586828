// Test systems for the cost benchmarks, as raw C callbacks (for the
// libraries) and as kit problems (for the peers).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel.h"
#include "kestrel/host/integrator.hpp"

namespace kestrel::bench {

// Cheap O(n) system: y' = A y with A = tridiag(1, -2, 1) / 4, so f costs a
// few flops per component and the Jacobian is dense only in storage.
struct Tridiagonal {
    static void KESTREL_CALL rhs(KestrelContext, const int32_t* n, const double*, const double* y,
                                 double* f) {
        rhs_a(0, n, y, f);
    }
    static void KESTREL_CALL rhs_a(KestrelContext, const int32_t* n, const double* y, double* f) {
        const int32_t m = *n;
        for (int32_t i = 0; i < m; ++i) {
            const double left = i > 0 ? y[i - 1] : 0.0, right = i + 1 < m ? y[i + 1] : 0.0;
            f[i] = 0.25 * (left - 2.0 * y[i] + right);
        }
    }
    static void KESTREL_CALL jacobian(KestrelContext, const int32_t* n, const double*,
                                      const double* y, double* J) {
        jacobian_a(0, n, y, J);
    }
    static void KESTREL_CALL jacobian_a(KestrelContext, const int32_t* n, const double*, double* J) {
        const std::size_t m = static_cast<std::size_t>(*n);
        for (std::size_t k = 0; k < m * m; ++k) J[k] = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            J[i + i * m] = -0.5;
            if (i > 0) J[i + (i - 1) * m] = 0.25;
            if (i + 1 < m) J[i + (i + 1) * m] = 0.25;
        }
    }
    static void KESTREL_CALL time_derivative(KestrelContext, const int32_t* n, const double*,
                                             const double*, double* ft) {
        for (int32_t i = 0; i < *n; ++i) ft[i] = 0.0;
    }
};

// Pairs of harmonic oscillators y' = (w y2, -w y1): cheap, and the step size
// stays put, so a fixed number of steps is a fixed amount of work.
inline host::Problem oscillators(std::size_t n, long* f_calls = nullptr) {
    host::Problem p;
    p.n = n;
    p.f = [n, f_calls](double, std::span<const double> y, std::span<double> f) {
        if (f_calls) ++*f_calls;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            f[i] = y[i + 1];
            f[i + 1] = -y[i];
        }
    };
    return p;
}

inline std::vector<double> oscillator_start(std::size_t n) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = i % 2 == 0 ? 1.0 + 0.001 * static_cast<double>(i) : 0.0;
    return y;
}

// A dense, well-conditioned stiff linear system y' = A y with A = -Q D Q,
// Q a Householder reflector (orthogonal, symmetric) and D = diag(10^(4 i/(n-1))):
// eigenvalues from -1 to -1e4, spread over four decades.
inline std::vector<double> dense_stiff_matrix(std::size_t n) {
    std::vector<double> v(n), A(n * n, 0.0);
    double vv = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = 1.0 + std::sin(1.0 + static_cast<double>(i));
        vv += v[i] * v[i];
    }
    const auto Q = [&](std::size_t i, std::size_t j) { return (i == j ? 1.0 : 0.0) - 2.0 * v[i] * v[j] / vv; };
    std::vector<double> d(n);
    for (std::size_t k = 0; k < n; ++k)
        d[k] = n > 1 ? std::pow(10.0, 4.0 * static_cast<double>(k) / static_cast<double>(n - 1)) : 1.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < n; ++k) s += Q(i, k) * d[k] * Q(k, j);
            A[i + j * n] = -s;
        }
    return A;
}

inline host::Problem dense_stiff(std::size_t n) {
    auto A = std::make_shared<std::vector<double>>(dense_stiff_matrix(n));
    host::Problem p;
    p.n = n;
    p.time_independent = true;
    p.f = [n, A](double, std::span<const double> y, std::span<double> f) {
        for (std::size_t i = 0; i < n; ++i) f[i] = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double yj = y[j];
            const double* col = A->data() + j * n;
            for (std::size_t i = 0; i < n; ++i) f[i] += col[i] * yj;
        }
    };
    p.jacobian = [n, A](double, std::span<const double>, std::span<double> J) {
        std::copy(A->begin(), A->end(), J.begin());
        (void)n;
    };
    p.time_derivative = [n](double, std::span<const double>, std::span<double> ft) {
        for (std::size_t i = 0; i < n; ++i) ft[i] = 0.0;
    };
    return p;
}

} // namespace kestrel::bench
