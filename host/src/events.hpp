// User events: zeros of g(t, y) located on the dense output of each
// accepted step.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/host/integrator.hpp"
#include "last_step.hpp"

namespace kestrel::host::detail {

class Events {
public:
    explicit Events(std::size_t n) : scratch_(n) {}

    // Adds `event` with g evaluated at the current state; returns its index.
    std::size_t add(Event event, double t, std::span<const double> y);
    const std::vector<EventHit>& hits() const { return hits_; }

    // After the accepted step `last` to (t1, y1): records the hits of the
    // events it crosses in the order of time, up to the first terminal one,
    // whose index it returns (its t and y are those of the last hit). A
    // tolerance of 0 locates each zero to 4 ulps of the largest of 1 and the
    // step's |t|.
    std::optional<std::size_t> after_step(LastStep& last, double t1, std::span<const double> y1,
                                          double tolerance);

    // Evaluates every g afresh at a state the integration moved to.
    void restart(double t, std::span<const double> y);

private:
    std::vector<Event> events_;
    std::vector<double> g_; // each g at the current t
    std::vector<EventHit> hits_;
    std::vector<double> scratch_;
};

} // namespace kestrel::host::detail
