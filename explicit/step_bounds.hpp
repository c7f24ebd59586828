// The step-size rules of SENGL: growth after an easy acceptance, the retry
// after a rejection, and the magnitude-and-sign clamps they share. They read
// as the stiff solver's do, but each library states its own.
#pragma once

#include <cmath>

#include "england_tableau.hpp"

namespace kestrel::rk {

// +|bound| or -|bound|, negative only when `direction` is below zero: a zero
// direction of either sign gives the positive bound.
inline double signed_bound(double bound, double direction) noexcept {
    return direction < 0.0 ? -std::fabs(bound) : std::fabs(bound);
}

// The step proposed after an attempt accepted with growth: 2h, or +-|hmax|
// when 2h is larger in magnitude. |2h| equal to |hmax| keeps 2h.
inline double grown_step(double h, double hmax) noexcept {
    const double g = tableau::grow * h;
    return std::fabs(g) > std::fabs(hmax) ? signed_bound(hmax, g) : g;
}

// The step of the next attempt after a rejection, and whether it reached the
// minimum (a rejection at the minimum ends the call in a failure).
struct RetryStep {
    double h;
    bool at_hmin;
};

// The next step after a rejection: h/2 while |h/2| stays above |hmin|;
// otherwise +-|hmin| with the sign of h/2, and the minimum is reached. |h/2|
// equal to |hmin| counts as reaching it. An infinite h/2 (or a NaN) goes to
// the clamp too: halved it would stay infinite and be retried for ever.
// A host that replays the course of a call, the steps its attempts took, must
// follow this rule, as the host kit does (host/src/next_step.hpp); the stiff solver's
// next_step_after_rejection states the same one.
inline RetryStep next_step_after_rejection(double h, double hmin) noexcept {
    const double half = tableau::shrink * h;
    if (std::fabs(half) > std::fabs(hmin) && std::isfinite(half)) {
        return {half, false};
    }
    return {signed_bound(hmin, half), true};
}

} // namespace kestrel::rk
