// The step a library retries with after rejecting an attempt. No callback
// shows it, so the kit follows the libraries' rule to know the step of every
// attempt of a call (the accepted one sets the interval of dense output).
#pragma once

#include <cmath>

namespace kestrel::host::detail {

struct Retry {
    double h;     // the next attempt's step
    bool clamped; // h is +-|hmin|: a rejection there ends the call
};

// Mirrors next_step_after_rejection, the halve-or-clamp rule after a
// rejection that both libraries apply alike (stiff/step_bounds.hpp and
// explicit/step_bounds.hpp): the kit sees only the public header.
// The step is halved while the half stays above |hmin| in magnitude and is
// finite; otherwise it goes to +-|hmin|, negative only when the half is: at
// |h/2| equal to |hmin| too, and for an infinite step, which would stay
// infinite when halved. A change to either library's rule belongs here too.
inline Retry next_step_after_rejection(double h_attempt, double hmin) noexcept {
    constexpr double shrink = 0.5; // the libraries' step factor on rejection
    const double half = shrink * h_attempt;
    if (std::fabs(half) > std::fabs(hmin) && std::isfinite(half)) return {half, false};
    return {half < 0.0 ? -std::fabs(hmin) : std::fabs(hmin), true};
}

} // namespace kestrel::host::detail
