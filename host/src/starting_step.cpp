#include "starting_step.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "callbacks.hpp"

namespace kestrel::host::detail {

// The starting step of Hairer, Norsett and Wanner, "Solving Ordinary
// Differential Equations I", 2nd ed., Sec. II.4 ("Starting Step Size"), in
// the max norm the libraries use, with weights from the tolerances, order 4.
// Only a refusal is answered (with a small step); any other exception from
// f goes to the caller.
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
    const double interval = std::fabs(t_end - t);
    double h = 1e-6;
    try {
        evaluate_rhs(problem, stats, t, y.data(), f0.data());
        ++stats.setup_rhs_evaluations;
        const double d0 = norm(y), d1 = norm(f0);
        // The trial point stays inside the interval.
        const double h0 =
            std::min((d0 < 1e-5 || d1 < 1e-5) ? 1e-6 : 0.01 * d0 / d1, interval);
        for (std::size_t i = 0; i < n; ++i) y1[i] = y[i] + direction * h0 * f0[i];
        const double t_trial = h0 == interval ? t_end : t + direction * h0;
        evaluate_rhs(problem, stats, t_trial, y1.data(), f1.data());
        ++stats.setup_rhs_evaluations;
        for (std::size_t i = 0; i < n; ++i) f1[i] -= f0[i];
        const double d2 = norm(f1) / h0;
        const double dm = std::max(d1, d2);
        const double h1 = dm <= 1e-15 ? std::max(1e-6, h0 * 1e-3) : std::pow(0.01 / dm, 0.2);
        h = std::min(100 * h0, h1);
    } catch (const DomainError&) {
        h = 1e-6; // f refused the start or the trial point: begin small
    }
    if (!std::isfinite(h) || h <= 0.0) h = 1e-6;
    h = std::min({h, interval, std::fabs(hmax)});
    return direction * h;
}

} // namespace kestrel::host::detail
