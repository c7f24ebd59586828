/*
 * Keeps an integration as quartic pieces in two flat arrays, three bounds and a block of
 * coefficients for each piece, and evaluates it at a given t. append grows and cuts both arrays in
 * step, since the index piece_at finds addresses both. Comparisons of times multiply by
 * direction_, so the same code serves runs forward and backward in t.
 */
#include "kestrel/host/solution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quartic.hpp"
#include "text.hpp"

namespace kestrel::host {

namespace {
constexpr std::size_t per_piece = 3; // t0, t1, end
constexpr std::size_t per_component = QuarticInterpolant::values_per_component;
} // namespace

double Solution::t_first() const {
    return empty() ? std::numeric_limits<double>::quiet_NaN() : bounds_[0];
}

double Solution::t_last() const {
    return empty() ? std::numeric_limits<double>::quiet_NaN() : bounds_.back();
}

void Solution::clear() {
    bounds_.clear();
    coefficients_.clear();
}

std::size_t Solution::memory_bytes() const {
    // Counts capacity, so the figure does not fall after clear(), which keeps the buffers.
    return (bounds_.capacity() + coefficients_.capacity()) * sizeof(double);
}

void Solution::append(const QuarticInterpolant& p, double end) {
    const double t0 = p.t0();
    const double direction = p.t1() >= t0 ? 1.0 : -1.0;
    // The search relies on one order of starts and the coefficient stride on one n_, so a change
    // of either drops what is kept.
    if (!empty() && (direction != direction_ || p.size() != n_)) clear();
    if (empty()) {
        direction_ = direction;
        n_ = p.size();
    }
    // Rewind: pieces from t0 on are superseded, and one that runs past t0
    // now ends there.
    while (!empty()) {
        double* last = &bounds_[bounds_.size() - per_piece];
        if (direction_ * last[0] >= direction_ * t0) {
            bounds_.resize(bounds_.size() - per_piece);
            coefficients_.resize(coefficients_.size() - per_component * n_);
            continue;
        }
        // With pieces from 0 to 1 and 1 to 2, a new one from 1.5 cuts the second to end at 1.5; a
        // new one from 1 removes the second instead.
        if (direction_ * last[2] > direction_ * t0) last[2] = t0;
        break;
    }
    bounds_.insert(bounds_.end(), {t0, p.t1(), end});
    coefficients_.insert(coefficients_.end(), p.coefficients().begin(), p.coefficients().end());
}

// The last piece starting at or before t in the order of integration, if it
// reaches t; so where two pieces meet, the later one.
std::size_t Solution::piece_at(double t) const {
    const std::size_t count = steps();
    std::size_t lo = 0, hi = count; // finds the first piece starting after t
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (direction_ * bounds_[per_piece * mid] <= direction_ * t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // lo now counts the pieces starting at or before t. A NaN t fails each comparison above, so it
    // ends here too.
    if (lo == 0) return count;
    const std::size_t k = lo - 1;
    return direction_ * t <= direction_ * bounds_[per_piece * k + 2] ? k : count;
}

bool Solution::covers(double t) const { return piece_at(t) < steps(); }

void Solution::evaluate(double t, std::span<double> out) const {
    const std::size_t k = piece_at(t);
    if (k == steps()) {
        throw std::out_of_range("t = " + detail::number(t) + " lies outside the solution " +
                                (empty() ? std::string("(no steps kept)")
                                         : "[" + detail::number(t_first()) + ", " +
                                               detail::number(t_last()) + "] or in a gap"));
    }
    if (out.size() != n_) throw std::invalid_argument("the solution's output needs n values");
    const double* b = &bounds_[per_piece * k];
    // The formula takes the piece's own t0 and t1, not its end: a rewind may have cut the end, but
    // the coefficients still belong to the full step.
    detail::evaluate_quartic(b[0], b[1], &coefficients_[per_component * n_ * k], n_, t,
                             out.data());
}

std::vector<double> Solution::operator()(double t) const {
    std::vector<double> out(n_);
    evaluate(t, out);
    return out;
}

} // namespace kestrel::host
