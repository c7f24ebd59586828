// Problem factories for the ensemble tests: the van der Pol oscillator with
// its stiffness mu as parameter (members whose cost differs by orders of
// magnitude, so threads finish them out of order), and exponential decay,
// whose solution is known.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "kestrel/ensemble/runner.hpp"

namespace kestrel::test {

// y1' = y2, y2' = mu (1 - y1^2) y2 - y1; parameters: mu.
inline host::Problem van_der_pol(std::span<const double> p) {
    if (p.size() != 1) throw std::invalid_argument("van der Pol takes one parameter, mu");
    const double mu = p[0];
    host::Problem problem;
    problem.n = 2;
    problem.f = [mu](double, std::span<const double> y, std::span<double> f) {
        f[0] = y[1];
        f[1] = mu * (1.0 - y[0] * y[0]) * y[1] - y[0];
    };
    problem.jacobian = [mu](double, std::span<const double> y, std::span<double> J) {
        J[0] = 0.0;
        J[1] = -2.0 * mu * y[0] * y[1] - 1.0;
        J[2] = 1.0;
        J[3] = mu * (1.0 - y[0] * y[0]);
    };
    problem.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
        ft[0] = ft[1] = 0.0;
    };
    return problem;
}

// y' = -k y, one variable; parameters: k.
inline host::Problem decay(std::span<const double> p) {
    const double k = p[0];
    host::Problem problem;
    problem.n = 1;
    problem.f = [k](double, std::span<const double> y, std::span<double> f) { f[0] = -k * y[0]; };
    problem.jacobian = [k](double, std::span<const double>, std::span<double> J) { J[0] = -k; };
    problem.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
        ft[0] = 0.0;
    };
    return problem;
}

// A chain of 40 species, y_i' = d (y_{i-1} - 2 y_i + y_{i+1}) - y_i^2 with
// y_0 = y_41 = 1 held fixed; parameters: d. Stiff for large d, and with 40
// equations its iteration matrix is inverted by LAPACK.
inline constexpr std::size_t chain_size = 40;

inline host::Problem species_chain(std::span<const double> p) {
    const double d = p[0];
    host::Problem problem;
    problem.n = chain_size;
    problem.f = [d](double, std::span<const double> y, std::span<double> f) {
        const std::size_t n = y.size();
        for (std::size_t i = 0; i < n; ++i) {
            const double left = i == 0 ? 1.0 : y[i - 1], right = i + 1 == n ? 1.0 : y[i + 1];
            f[i] = d * (left - 2.0 * y[i] + right) - y[i] * y[i];
        }
    };
    problem.jacobian = [d](double, std::span<const double> y, std::span<double> J) {
        const std::size_t n = y.size();
        std::fill(J.begin(), J.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            J[i + i * n] = -2.0 * d - 2.0 * y[i];
            if (i > 0) J[i + (i - 1) * n] = d;
            if (i + 1 < n) J[i + (i + 1) * n] = d;
        }
    };
    problem.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
        std::fill(ft.begin(), ft.end(), 0.0);
    };
    return problem;
}

} // namespace kestrel::test
