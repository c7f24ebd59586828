#include "events.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace kestrel::host::detail {

namespace {

// Finds a sign change of g in [a, b], given ga = g(a) and gb = g(b) of
// opposite signs (or gb == 0), by the Illinois variant of regula falsi,
// which keeps the bracket and converges superlinearly. Returns the end of
// the final bracket on b's side, so g there has b's sign (or is 0), once the
// bracket is within `tolerance`.
double locate_crossing(const std::function<double(double)>& g, double a, double ga, double b,
                       double gb, double tolerance) {
    if (gb == 0.0) return b;
    int side = 0;
    for (int iteration = 0; iteration < 200 && std::fabs(b - a) > tolerance; ++iteration) {
        double c = (a * gb - b * ga) / (gb - ga);
        // Keep the trial strictly inside the bracket.
        if (!(c > std::fmin(a, b) && c < std::fmax(a, b))) c = 0.5 * (a + b);
        const double gc = g(c);
        if (gc == 0.0) return c;
        if ((gc > 0) == (gb > 0)) {
            b = c, gb = gc;
            if (side == -1) ga *= 0.5; // Illinois: halve the stale end's weight
            side = -1;
        } else {
            a = c, ga = gc;
            if (side == 1) gb *= 0.5;
            side = 1;
        }
    }
    return b;
}


bool crosses(double g0, double g1, int direction) {
    const bool rising = g0 < 0.0 && g1 >= 0.0, falling = g0 > 0.0 && g1 <= 0.0;
    return (rising && direction >= 0) || (falling && direction <= 0);
}

} // namespace

std::size_t Events::add(Event event, double t, std::span<const double> y) {
    if (!event.g) throw std::invalid_argument("an event needs a function g");
    if (event.terminal_after < 1) throw std::invalid_argument("terminal_after must be at least 1");
    const double g0 = event.g(t, y); // before anything is stored
    events_.push_back(std::move(event));
    g_.push_back(g0);
    occurrences_.push_back(0);
    return events_.size() - 1;
}

StepEvents Events::after_step(LastStep& last, double t1, std::span<const double> y1,
                              double tolerance) {
    StepEvents step;
    if (events_.empty()) return step;
    const double t0 = last.t0();
    const double direction = t1 >= t0 ? 1.0 : -1.0;
    const double tol = tolerance > 0.0 ? tolerance
                                       : 4 * std::numeric_limits<double>::epsilon() *
                                             std::max({1.0, std::fabs(t0), std::fabs(t1)});
    // The zero of g_k in [t0, b], g_k(b) = gb.
    const auto locate = [&](std::size_t k, double b, double gb) {
        const QuarticInterpolant& dense = last.interpolant();
        const auto g = [&](double t) {
            dense.evaluate(t, scratch_);
            return events_[k].g(t, scratch_);
        };
        return locate_crossing(g, t0, g_[k], b, gb, tol);
    };
    struct Crossing {
        std::size_t index;
        double t;
    };
    const auto earlier = [direction](const Crossing& a, const Crossing& b) {
        return direction * a.t < direction * b.t || (a.t == b.t && a.index < b.index);
    };
    std::vector<Crossing> crossings;
    step.g.resize(events_.size());
    for (std::size_t k = 0; k < events_.size(); ++k) {
        step.g[k] = events_[k].g(t1, y1);
        if (crosses(g_[k], step.g[k], events_[k].direction)) {
            crossings.push_back({k, locate(k, t1, step.g[k])});
        }
    }
    std::sort(crossings.begin(), crossings.end(), earlier);
    for (const Crossing& c : crossings) {
        const Event& e = events_[c.index];
        if (e.terminal && occurrences_[c.index] + 1 >= e.terminal_after) {
            step.terminal = c.index;
            step.t_stop = c.t;
            break;
        }
    }
    const auto state_at = [&](double t) {
        std::vector<double> y(y1.size());
        if (t == t1) {
            std::copy(y1.begin(), y1.end(), y.begin());
        } else {
            last.interpolant().evaluate(t, y);
        }
        return y;
    };
    if (step.terminal) {
        // The integration ends at t_stop: what counts is which g have
        // crossed by then, judged by their values there. Those located
        // later (within the location tolerance, or after a second crossing
        // in the step) are located again before t_stop.
        step.y_stop = state_at(step.t_stop);
        std::vector<double> g_stop(events_.size());
        for (std::size_t k = 0; k < events_.size(); ++k) {
            g_stop[k] = events_[k].g(step.t_stop, step.y_stop);
        }
        std::vector<Crossing> by_stop;
        std::vector<bool> recorded(events_.size(), false);
        for (const Crossing& c : crossings) {
            if (direction * c.t <= direction * step.t_stop) {
                by_stop.push_back(c);
                recorded[c.index] = true;
            }
        }
        for (std::size_t k = 0; k < events_.size(); ++k) {
            if (!recorded[k] && crosses(g_[k], g_stop[k], events_[k].direction)) {
                by_stop.push_back({k, locate(k, step.t_stop, g_stop[k])});
            }
        }
        std::sort(by_stop.begin(), by_stop.end(), earlier);
        crossings = std::move(by_stop);
        step.g = std::move(g_stop);
    }
    for (const Crossing& c : crossings) {
        step.hits.push_back({c.index, c.t,
                             step.terminal && c.t == step.t_stop ? step.y_stop : state_at(c.t)});
    }
    return step;
}

void Events::commit(StepEvents&& step) {
    for (EventHit& hit : step.hits) {
        ++occurrences_[hit.index];
        hits_.push_back(std::move(hit));
    }
    if (!step.g.empty()) g_ = std::move(step.g);
}

void Events::restart(double t, std::span<const double> y) {
    std::vector<double> g(events_.size());
    for (std::size_t k = 0; k < events_.size(); ++k) g[k] = events_[k].g(t, y);
    g_ = std::move(g);
}

} // namespace kestrel::host::detail
