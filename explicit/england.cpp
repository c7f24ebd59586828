// SENGL: one accepted step of England's 4(5) pair per call, halving the step
// on rejection and doubling it after an easy first attempt.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "blas.hpp"
#include "england_attempt.hpp"
#include "england_tableau.hpp"
#include "kestrel.h"

namespace kestrel::rk {
namespace {

// +|bound|, or -|bound| when `direction` is below zero (a zero of either sign
// gives the positive bound).
double signed_bound(double bound, double direction) noexcept {
    return direction < 0.0 ? -std::fabs(bound) : std::fabs(bound);
}

struct AttemptError {
    bool finite; // false: rejected whatever eps says
    double err;
};

// err = max |E|, divided by ymax = max |y5| once ymax >= threshold (compared
// with threshold's sign). A non-finite value anywhere in y5 or E rejects the
// attempt: NaN compares false with eps, and IDAMAX may pass over a NaN that
// is not first. With both finite, err is NaN only as 0/0 (exact agreement
// relative to an all-zero y5 with threshold <= 0), which counts as 0.
AttemptError error_measure(int n, const double* y5, const double* E, double threshold) {
    const std::size_t un = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < un; ++i) {
        if (!std::isfinite(y5[i]) || !std::isfinite(E[i])) {
            return {false, 0.0};
        }
    }
    double err = std::fabs(E[blas::iamax(n, E)]);
    const double ymax = std::fabs(y5[blas::iamax(n, y5)]);
    if (ymax >= threshold) {
        err /= ymax;
    }
    if (std::isnan(err)) {
        err = 0.0;
    }
    return {true, err};
}

} // namespace
} // namespace kestrel::rk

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
                const double h2 = tb::grow * h_attempt;
                *h = std::fabs(h2) > std::fabs(*hmax) ? signed_bound(*hmax, h2) : h2;
            }
            return;
        }

        if (at_hmin) {
            *status = kestrel::STATUS_FAILURE;
            return;
        }
        const double hn = tb::shrink * h_attempt;
        may_grow = false;
        // An infinite step stays infinite when halved and would be retried
        // for ever: it goes to the clamp like a step that has reached the
        // minimum, so every call ends.
        if (std::fabs(hn) > std::fabs(*hmin) && std::isfinite(hn)) {
            *h = hn;
        } else {
            // |h/2| equal to |hmin| counts as reaching the minimum.
            *h = signed_bound(*hmin, hn);
            at_hmin = true;
        }
    }
}
