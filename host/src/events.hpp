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

// What an accepted step does to the events, worked out before anything is
// changed, so that an event function that throws leaves the events as they
// were.
struct StepEvents {
    std::vector<EventHit> hits;          // in the order of time, then of index
    std::vector<double> g;               // each g at the step's (possibly early) end
    std::optional<std::size_t> terminal; // the event that ends the integration
    double t_stop = 0.0;                 // its time, with
    std::vector<double> y_stop;          // the state there
};

class Events {
public:
    explicit Events(std::size_t n) : scratch_(n) {}

    // Adds `event` with g evaluated at the current state; returns its index.
    // If g throws, nothing is added.
    std::size_t add(Event event, double t, std::span<const double> y);
    const std::vector<EventHit>& hits() const { return hits_; }
    bool empty() const { return events_.empty(); }

    // The hits of the accepted step `last` to (t1, y1). Every crossing is
    // located on the step's interpolant; the first terminal one in the order
    // of time (an event that is terminal from its terminal_after-th
    // occurrence on) ends the integration there, and every event whose g has
    // crossed by then is recorded too, in the order of time and then of
    // index. A tolerance of 0 locates each zero to 4 ulps of the largest of
    // 1 and the step's |t|. Throws what g or the interpolant's f throws.
    StepEvents after_step(LastStep& last, double t1, std::span<const double> y1,
                          double tolerance);
    // Records a step's hits and moves the g values on.
    void commit(StepEvents&& step);

    // Evaluates every g afresh at a state the integration jumped to; if one
    // throws, the values stay as they were.
    void restart(double t, std::span<const double> y);

private:
    std::vector<Event> events_;
    std::vector<double> g_; // each g at the current t
    std::vector<long> occurrences_;
    std::vector<EventHit> hits_;
    std::vector<double> scratch_;
};

} // namespace kestrel::host::detail
