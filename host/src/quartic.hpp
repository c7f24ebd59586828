// The evaluation shared by the step's interpolant and the whole-run
// solution, so that both give the same bits at the same t.
#pragma once

#include <cstddef>

namespace kestrel::host::detail {

// The quartic with coefficients c (five per component, as
// QuarticInterpolant::coefficients() lays them out) over [t0, t1] at t. The
// ends are copied, so that they come back bit for bit (a -0.0 as well).
inline void evaluate_quartic(double t0, double t1, const double* c, std::size_t n, double t,
                             double* out) noexcept {
    const double span = t1 - t0;
    const double theta = span != 0.0 ? (t - t0) / span : 0.0;
    const bool at_start = theta == 0.0, at_end = theta == 1.0;
    for (std::size_t i = 0; i < n; ++i, c += 5) {
        if (at_start || at_end) {
            out[i] = at_start ? c[0] : c[1];
            continue;
        }
        const double bubble = theta * (1.0 - theta) * (c[2] + theta * (c[3] + theta * c[4]));
        out[i] = (1.0 - theta) * c[0] + theta * c[1] + bubble;
    }
}

} // namespace kestrel::host::detail
