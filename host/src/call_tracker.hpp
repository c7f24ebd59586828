// Reconstructs the course of one library call from the sequence of callbacks
// it makes, which each library fixes exactly.
//
// SROSN and SROSA evaluate the Jacobian (and df/dt) once at the start point;
// each attempt then takes the full step and the first half step, evaluates
// the Jacobian at the midpoint and takes the second half step. A halving
// reuses the rejected attempt's first half step as its full step; a clamp
// computes the full step afresh. A step computation whose iteration matrix
// cannot be inverted fails the call before its first f evaluation, and any
// that gets past the inversion makes all its f evaluations. So each
// midpoint Jacobian marks one attempt, and f evaluations after the last one
// mean that its second half step was completed.
//
// SENGL makes six f evaluations per attempt and fails only by a rejection at
// the minimum step.
//
// The step of each retry, which no callback shows, follows the libraries'
// rule (next_step_after_rejection), so halvings and clamps are known even
// when a retry fails before its first f evaluation.
//
// Every stiff step computation inverts its own iteration matrix and then
// makes four f evaluations, so the inversions are the f evaluations over 4,
// plus the one that failed when the call ends on a singular matrix.
//
// A refused point is answered with NaN, which makes the library reject the
// attempt when the NaN reaches its result or error estimate. England's K2
// has weight 0 in both solutions and reaches only later stage arguments, so
// where f ignores y there the NaN is lost and the attempt may pass: the kit
// asks whether a refusal fell into the accepted attempt. That attempt's
// callbacks are, for SENGL, the last six f evaluations; for the stiff
// methods, the start point's derivatives, its first half step (the four f
// evaluations before the last Jacobian), the midpoint derivatives and its
// second half step. (Its full step feeds only the error estimate, which a
// NaN makes fail.)
#pragma once

#include "kestrel/host/integrator.hpp"
#include "next_step.hpp"

namespace kestrel::host::detail {

class CallTracker {
public:
    CallTracker(Method method, double h_entry, double hmin)
        : method_(method), h_attempt_(h_entry), hmin_(hmin) {}

    void on_rhs() {
        ++sequence_;
        ++rhs_;
        ++rhs_since_jacobian_;
        if (method_ == Method::sengl && rhs_ % england_stages == 1) {
            rhs_ == 1 ? void(attempts = 1) : next_attempt();
        }
    }

    void on_jacobian() {
        ++sequence_;
        last_jacobian_ = sequence_;
        rhs_since_jacobian_ = 0;
        if (++jacobians_ == 1) {
            attempts = 1; // the start point's: the first attempt begins
        } else if (jacobians_ - 1 > attempts) {
            next_attempt(); // the midpoint Jacobian of a retry
        }
    }

    void on_time_derivative() { ++sequence_; }

    // The callback just counted refused its point.
    void on_refusal() {
        last_refusal_ = sequence_;
        if (jacobians_ == 1 && rhs_ == 0) start_refused_ = true;
    }

    // Whether a refused point fell into the accepted attempt (see above).
    bool refusal_in_accepted_attempt() const {
        if (last_refusal_ == 0) return false;
        if (method_ == Method::sengl) return last_refusal_ > sequence_ - england_stages;
        return start_refused_ || last_refusal_ + stiff_stages >= last_jacobian_;
    }

    // Matrix inversions the call made, once it has returned.
    long inversions() const {
        if (method_ == Method::sengl) return 0;
        return rhs_ / stiff_stages + (singular_ ? 1 : 0);
    }

    // The course once the call has returned.
    enum class End { accepted, minimum_step, singular };
    End finish(bool success) {
        if (success) {
            rejections = attempts - 1;
            return End::accepted;
        }
        if (method_ == Method::sengl) {
            rejections = attempts;
            return End::minimum_step;
        }
        // The last attempt was completed, and so rejected: at the minimum
        // step that ends the call; otherwise a retry began, and a
        // computation of it was refused the inverse before its midpoint.
        const bool rejected = jacobians_ > 1 && rhs_since_jacobian_ > 0;
        if (rejected && at_hmin_) {
            rejections = attempts;
            return End::minimum_step;
        }
        if (rejected) next_attempt();
        rejections = attempts - 1;
        singular_ = true;
        return End::singular;
    }

    // The step of the current (on success: the accepted) attempt.
    double h_attempt() const { return h_attempt_; }

    long attempts = 0, rejections = 0, halvings = 0, clamps = 0;

private:
    static constexpr long england_stages = 6; // f evaluations of one SENGL attempt
    static constexpr long stiff_stages = 4;   // f evaluations of one Rosenbrock step

    void next_attempt() {
        ++attempts;
        const Retry retry = next_step_after_rejection(h_attempt_, hmin_);
        h_attempt_ = retry.h;
        if (retry.clamped) {
            at_hmin_ = true;
            ++clamps;
        } else {
            ++halvings;
        }
    }

    Method method_;
    double h_attempt_;
    double hmin_;
    bool at_hmin_ = false;
    long rhs_ = 0;
    long jacobians_ = 0;
    long rhs_since_jacobian_ = 0;
    bool singular_ = false;
    // Callbacks are numbered from 1 in the order of the call.
    long sequence_ = 0;
    long last_jacobian_ = 0;
    long last_refusal_ = 0;
    bool start_refused_ = false;
};

} // namespace kestrel::host::detail
