// The whole run as one function of t: every accepted step's interpolant,
// kept when Options::keep_solution is set.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "kestrel/host/dense_output.hpp"

namespace kestrel::host {

// Pieces in the order of integration, each the step's quartic over the part
// of the step that the integration kept (up to a terminal event when one
// ended it). Memory: 5n + 3 doubles per accepted step, and for SENGL keeping
// it costs the f evaluation at each step's end that its dense output needs
// (counted in Statistics::dense_rhs_evaluations). Values agree bit for bit with
// Integrator::dense over the same step.
//
// The pieces follow one direction of integration. Where a reset left the
// state at a time already covered, the pieces beyond it are dropped (the
// run is rewound); at the time of a reset in place (an impulse) two pieces
// meet, and the later one, the state the integration went on from, is the
// value there. A step against the recorded direction starts the solution
// afresh.
class Solution {
public:
    bool empty() const { return bounds_.empty(); }
    std::size_t steps() const { return bounds_.size() / 3; }
    std::size_t size() const { return n_; }
    // The covered interval's ends in the order of integration; NaN when empty.
    double t_first() const;
    double t_last() const;

    // The state at t into out (n doubles); throws std::out_of_range where no
    // piece covers t and std::invalid_argument for a wrong length.
    void evaluate(double t, std::span<double> out) const;
    std::vector<double> operator()(double t) const;
    // Whether a piece covers t.
    bool covers(double t) const;

    // Heap bytes held by the pieces.
    std::size_t memory_bytes() const;
    void clear();

    // Adds the interpolant of an accepted step over [p.t0(), end].
    void append(const QuarticInterpolant& p, double end);

private:
    // The index of the piece that gives the value at t, or steps().
    std::size_t piece_at(double t) const;

    std::size_t n_ = 0;
    double direction_ = 1.0;
    std::vector<double> bounds_;       // t0, t1 (the polynomial's interval), end, per piece
    std::vector<double> coefficients_; // QuarticInterpolant's layout, 5n per piece
};

} // namespace kestrel::host
