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

} // namespace

std::size_t Events::add(Event event, double t, std::span<const double> y) {
    if (!event.g) throw std::invalid_argument("an event needs a function g");
    events_.push_back(std::move(event));
    g_.push_back(events_.back().g(t, y));
    return events_.size() - 1;
}

std::optional<std::size_t> Events::after_step(LastStep& last, double t1,
                                              std::span<const double> y1, double tolerance) {
    if (events_.empty()) return std::nullopt;
    const double t0 = last.t0();
    const double direction = t1 >= t0 ? 1.0 : -1.0;
    struct Crossing {
        std::size_t index;
        double t;
    };
    std::vector<Crossing> crossings;
    std::vector<double> g1(events_.size());
    for (std::size_t k = 0; k < events_.size(); ++k) {
        g1[k] = events_[k].g(t1, y1);
        const double g0 = g_[k];
        const bool rising = g0 < 0.0 && g1[k] >= 0.0, falling = g0 > 0.0 && g1[k] <= 0.0;
        if ((rising && events_[k].direction >= 0) || (falling && events_[k].direction <= 0)) {
            const QuarticInterpolant& dense = last.interpolant();
            const auto g = [&](double t) {
                dense.evaluate(t, scratch_);
                return events_[k].g(t, scratch_);
            };
            const double tol = tolerance > 0.0 ? tolerance
                                               : 4 * std::numeric_limits<double>::epsilon() *
                                                     std::max({1.0, std::fabs(t0), std::fabs(t1)});
            crossings.push_back({k, locate_crossing(g, t0, g0, t1, g1[k], tol)});
        }
    }
    std::sort(crossings.begin(), crossings.end(),
              [direction](const Crossing& a, const Crossing& b) {
                  return direction * a.t < direction * b.t;
              });
    for (const Crossing& c : crossings) {
        std::vector<double> y(y1.size());
        if (c.t == t1) {
            std::copy(y1.begin(), y1.end(), y.begin());
        } else {
            last.interpolant().evaluate(c.t, y);
        }
        hits_.push_back({c.index, c.t, y});
        if (events_[c.index].terminal) return c.index;
    }
    g_ = g1;
    return std::nullopt;
}

void Events::restart(double t, std::span<const double> y) {
    for (std::size_t k = 0; k < events_.size(); ++k) g_[k] = events_[k].g(t, y);
}

} // namespace kestrel::host::detail
