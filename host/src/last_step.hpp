// The last accepted step as dense output and events need it: its start, its
// end and a fourth-order midpoint state, captured from `work` before the
// next call reuses it, and the interpolant through them, fitted on first
// use (dense_output.cpp).
//
// SENGL's interpolant takes the derivatives at both ends. The stiff
// methods' takes two states of the step before instead, wherever one ends
// where this step starts (its start and midpoint, or the midpoint of the
// part a terminal event left): on a stiff component f(t, y) amplifies the
// state's error by h |J|, and the derivatives would carry that into every
// interpolated value. Only a step with no such step before (the first after
// the start or a reset), or one whose nodes would fall too close together
// or too far off, takes the derivatives.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "kestrel/host/dense_output.hpp"
#include "kestrel/host/integrator.hpp"

namespace kestrel::host::detail {

class LastStep {
public:
    LastStep(const Problem& problem, Statistics& stats);
    LastStep(const LastStep&) = delete;
    LastStep& operator=(const LastStep&) = delete;

    // After a call of `method` accepted the step h from (t0, y0): f0 is
    // f(t0, y0), z the library's new state, `work` as the call left it, and
    // d the call's component scales: with `scaled`, a user variable is d_i
    // times the library's, in z and in `work` alike. `previous` is the step
    // accepted before, if any: the stiff methods' interpolant takes two of
    // its states when this step continues it. t1 is the time the kit
    // reports for the step's end (t_end when it landed there, which may lie
    // an ulp from t0 + h); the step covers [t0, t1] and its end state, in
    // the user's variables, is end_state().
    void capture(Method method, double t0, double t1, double h, std::span<const double> y0,
                 std::span<const double> f0, const double* z, std::span<const double> d,
                 bool scaled, const double* work, LastStep* previous);

    // The step ends early, at t_stop inside it (a terminal event).
    void truncate(double t_stop) { end_ = t_stop; }
    // Forgets the step (the state jumped), its fitted interpolant with it.
    void clear() { have_step_ = fitted_ = false; }
    bool has_step() const { return have_step_; }

    std::span<const double> end_state() const { return y1_; }
    double t0() const { return t0_; }
    double t1() const { return t1_; } // the end of the captured step
    double end() const { return end_; } // the end of its interval: t1, or a terminal event
    bool contains(double t) const {
        return (t >= t0_ && t <= end_) || (t <= t0_ && t >= end_);
    }

    // The interpolant over the step. Its first use after a capture costs one
    // f evaluation at the step's end (stats.dense_rhs_evaluations) where it
    // takes the derivatives, and throws what f throws. Throws std::logic_error before any step.
    const QuarticInterpolant& interpolant();

    // The interpolated state at t into out (n doubles); throws
    // std::out_of_range outside [t0, end].
    void state_at(double t, std::span<double> out);

private:
    const Problem& problem_;
    Statistics& stats_;
    const std::size_t n_;
    Method method_ = Method::srosn;
    bool have_step_ = false;
    bool fitted_ = false;
    double t0_ = 0.0, t1_ = 0.0, end_ = 0.0, h_ = 0.0;
    std::vector<double> y0_, f0_, y_mid_, y1_, f1_;
    std::vector<double> england_mid_; // y_mid_ with the end derivative's term, for the fit
    // Two states of the step before, at ta_ and tb_ (stiff methods).
    bool take_history(LastStep& previous);
    bool has_history_ = false;
    double ta_ = 0.0, tb_ = 0.0;
    std::vector<double> ya_, yb_;
    QuarticInterpolant interpolant_;
};

} // namespace kestrel::host::detail
