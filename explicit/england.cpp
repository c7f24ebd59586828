// SENGL: one accepted step of England's 4(5) pair per call, halving the step
// on rejection and doubling it after an easy first attempt.
#include <cstddef>
#include <cstdint>

#include "blas.hpp"
#include "england_attempt.hpp"
#include "england_tableau.hpp"
#include "error_measure.hpp"
#include "kestrel.h"
#include "step_bounds.hpp"

extern "C" KESTREL_API void KESTREL_CALL SENGL(KestrelContext context, RhsCallback rhs,
                                               const int32_t* n, const double* hmin,
                                               const double* hmax, const double* eps,
                                               const double* threshold, double* y, double* t,
                                               double* h, double* work, int32_t* status) {
    using namespace kestrel::rk;
    namespace tb = tableau;
    if (*n < 1) {
        *status = kestrel::STATUS_FAILURE;
        return;
    }
    *status = kestrel::STATUS_OK;
    const std::size_t un = static_cast<std::size_t>(*n);
    const double growth_bound = *eps / tb::growth_divisor;
    bool may_grow = true;
    bool at_hmin = false;

    for (;;) {
        const double h_attempt = *h;
        england_attempt(context, rhs, n, y, t, h_attempt, work);
        const Regions r(work, un);
        const AttemptError e = error_measure(*n, r.D_then_y5, r.Y_then_E, *threshold);

        // err equal to eps is rejected.
        if (e.finite && !(e.err >= *eps)) {
            // Growth only on a first attempt, and also at err equal to eps/32.
            const bool grow = may_grow && !(growth_bound < e.err);
            *t = *t + h_attempt;
            blas::copy(*n, r.D_then_y5, y);
            if (grow) {
                *h = grown_step(h_attempt, *hmax);
            }
            return;
        }

        if (at_hmin) {
            *status = kestrel::STATUS_FAILURE;
            return;
        }
        may_grow = false;
        const RetryStep retry = next_step_after_rejection(h_attempt, *hmin);
        *h = retry.h;
        at_hmin = retry.at_hmin;
    }
}
