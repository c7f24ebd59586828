// The last accepted step as dense output and events need it: its start, its
// end and a fourth-order midpoint state, captured from `work` before the
// next call reuses it, and the interpolant through them, fitted on first
// use (dense_output.cpp).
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
    // times the library's, in z and in `work` alike. The step's end state,
    // in the user's variables, is then end_state().
    void capture(Method method, double t0, double h, std::span<const double> y0,
                 std::span<const double> f0, const double* z, std::span<const double> d,
                 bool scaled, const double* work);

    std::span<const double> end_state() const { return y1_; }
    double t0() const { return t0_; }
    double h() const { return h_; }

    // The interpolant over the step; the first use after a capture costs one
    // f evaluation at the step's end (stats.dense_rhs_evaluations). Throws
    // std::logic_error before any step.
    const QuarticInterpolant& interpolant();

    // The interpolated state at t; throws std::out_of_range outside the step.
    std::vector<double> state_at(double t);

private:
    const Problem& problem_;
    Statistics& stats_;
    const std::size_t n_;
    Method method_ = Method::srosn;
    bool have_step_ = false;
    bool fitted_ = false;
    double t0_ = 0.0, h_ = 0.0;
    std::vector<double> y0_, f0_, y_mid_, y1_, f1_;
    QuarticInterpolant interpolant_;
};

} // namespace kestrel::host::detail
