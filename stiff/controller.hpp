// The step-doubling controller shared by SROSN and SROSA: every attempt sets
// one step of the attempted size against two steps of half that size and
// either accepts the two-half-step result or retries with a smaller step.
#pragma once

#include <cstdint>

#include "blas.hpp"
#include "error_measure.hpp"
#include "kestrel.h"
#include "rosenbrock_step.hpp"
#include "step_bounds.hpp"
#include "tableau.hpp"
#include "work_layout.hpp"

namespace kestrel::stiff {

// The exported call's arguments past the callbacks, as the caller passed them.
struct StepArguments {
    std::int32_t n;
    double hmin, hmax, eps, threshold;
    double* y;
    double* t;
    double* h; // the caller's own h: it holds the half step during the half steps
    double* work;
    std::int32_t* status;
};

// Why overlapping windows are safe: J_start (and ft_start) lie before every
// step window; y_full lies before both half-step windows; J_mid (and ft_mid)
// are written after the first half step, whose window covers them, and lie
// before the second half-step window; err_vec lies inside the second
// half-step window and is formed only after that step has finished.
//
// y and t are written only on acceptance, so a failure leaves them as they
// were on entry.
template <class Problem>
void step_doubling_control(const Problem& problem, const StepArguments& a) {
    const std::int32_t n = a.n;
    const WorkLayout layout(n, Problem::has_time);
    double* const w = a.work;
    double* const J_start = w + layout.J_start();
    double* const ft_start = w + layout.ft_start();
    double* const ft_mid = w + layout.ft_mid();
    double* const y_full = w + layout.y_full();
    double* const y_mid = w + layout.y_mid();
    double* const J_mid = w + layout.J_mid();
    double* const y_two_halves = w + layout.y_two_halves();
    double* const err_vec = w + layout.err_vec();
    double* const h = a.h;
    const double growth_bound = a.eps / tableau::growth_divisor;

    // The start-point derivatives serve every attempt of the call.
    problem.derivatives(a.t, a.y, J_start, ft_start);

    bool may_grow = true;
    bool at_hmin = false;
    const auto fail = [&] { *a.status = STATUS_FAILURE; };

    for (;;) {
        // Full step with the attempted size.
        rosenbrock_step(problem, n, a.y, a.t, J_start, ft_start, *h, y_full, a.status);
        if (*a.status > 0) {
            return fail();
        }
        for (;;) {
            // Half steps, the other side of step doubling: h holds the half
            // step until both are done, so a failure in either leaves it there.
            const double h_attempt = *h;
            *h = tableau::half_step * h_attempt;
            rosenbrock_step(problem, n, a.y, a.t, J_start, ft_start, *h, y_mid, a.status);
            if (*a.status > 0) {
                return fail();
            }
            double t_mid = 0.0;
            if constexpr (Problem::has_time) {
                t_mid = *a.t + *h;
            }
            problem.derivatives(&t_mid, y_mid, J_mid, ft_mid);
            rosenbrock_step(problem, n, y_mid, &t_mid, J_mid, ft_mid, *h, y_two_halves, a.status);
            if (*a.status > 0) {
                return fail();
            }
            *h = h_attempt;

            const AttemptError e = error_measure(n, y_full, y_two_halves, err_vec, a.threshold);
            // Growth needs err strictly below eps/32; a NaN eps never clears
            // the flag. A non-finite step clears it like any rejection.
            if (!e.finite || growth_bound <= e.err) {
                may_grow = false;
            }
            // err equal to eps is accepted; a NaN eps accepts every finite step.
            if (e.finite && !(e.err > a.eps)) {
                *a.t = *a.t + *h;
                blas::copy(n, y_two_halves, a.y);
                if (may_grow) {
                    *h = grown_step(*h, a.hmax);
                }
                return;
            }

            if (at_hmin) {
                return fail();
            }
            const RetryStep retry = next_step_after_rejection(*h, a.hmin);
            *h = retry.h;
            if (!retry.at_hmin) {
                // The halved attempt's full step is exactly the rejected
                // attempt's first half step: reuse it.
                static_assert(tableau::shrink == tableau::half_step,
                              "the reuse needs the retry to take the half step");
                blas::copy(n, y_mid, y_full);
                continue;
            }
            // Clamped to the minimum: compute the full step afresh.
            at_hmin = true;
            break;
        }
    }
}

} // namespace kestrel::stiff
