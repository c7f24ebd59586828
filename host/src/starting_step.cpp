#include "starting_step.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrel::host::detail {

// The starting step of Hairer, Norsett and Wanner, "Solving Ordinary
// Differential Equations I", 2nd ed., Sec. II.4 ("Starting Step Size"), in
// the max norm the libraries use, with weights from the tolerances, order 4.
double estimate_initial_step(const Problem& problem, std::span<const double> y, double t,
                             double t_end, const Tolerances& tol, double hmax, Statistics& stats) {
    const std::size_t n = problem.n;
    const double direction = t_end >= t ? 1.0 : -1.0;
    std::vector<double> scale(n);
    double ymax = 0.0;
    for (double v : y) ymax = std::max(ymax, std::fabs(v));
    for (std::size_t i = 0; i < n; ++i) {
        scale[i] = tol.is_componentwise() ? tol.atol[i] + tol.rtol[i] * std::fabs(y[i])
                                          : tol.eps * (ymax >= tol.threshold ? ymax : 1.0);
    }
    const auto norm = [&](std::span<const double> v) {
        double m = 0.0;
        for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]) / scale[i]);
        return m;
    };
    std::vector<double> f0(n), f1(n), y1(n);
    double h = 1e-6;
    try {
        problem.f(t, y, f0);
        ++stats.setup_rhs_evaluations;
        const double d0 = norm(y), d1 = norm(f0);
        const double h0 = (d0 < 1e-5 || d1 < 1e-5) ? 1e-6 : 0.01 * d0 / d1;
        for (std::size_t i = 0; i < n; ++i) y1[i] = y[i] + direction * h0 * f0[i];
        problem.f(t + direction * h0, y1, f1);
        ++stats.setup_rhs_evaluations;
        for (std::size_t i = 0; i < n; ++i) f1[i] -= f0[i];
        const double d2 = norm(f1) / h0;
        const double dm = std::max(d1, d2);
        const double h1 = dm <= 1e-15 ? std::max(1e-6, h0 * 1e-3) : std::pow(0.01 / dm, 0.2);
        h = std::min(100 * h0, h1);
    } catch (...) {
        h = 1e-6; // f refused the start or the trial point: begin small
    }
    if (!std::isfinite(h) || h <= 0.0) h = 1e-6;
    h = std::min({h, std::fabs(t_end - t), std::fabs(hmax)});
    return direction * h;
}

} // namespace kestrel::host::detail
