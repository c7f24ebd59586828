// The callbacks the libraries make during one call of an export, with a
// Callbacks object as context. They count evaluations, hand the user's
// problem its own variables when the call runs on scaled ones, form a
// missing Jacobian or df/dt by forward differences, and turn an exception
// into a refused point or, for anything but a DomainError, into the end of
// the call: no exception may unwind through the libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "kestrel.h"
#include "kestrel/host/integrator.hpp"

namespace kestrel::host::detail {

class CallTracker;

// The problem's f at (t, y) into out, counted in total_rhs_evaluations:
// every evaluation of f the kit makes goes through here.
void evaluate_rhs(const Problem& problem, Statistics& stats, double t, const double* y,
                  double* out);

// The first component whose componentwise weight atol_i + rtol_i |y_i| is
// not positive and finite, or n; always n for plain tolerances.
std::size_t first_zero_weight(const Tolerances& tolerances, std::span<const double> y);

class Callbacks {
public:
    Callbacks(const Problem& problem, Statistics& stats);
    Callbacks(const Callbacks&) = delete;
    Callbacks& operator=(const Callbacks&) = delete;

    // Starts a call from the state y at t towards t_end under `tolerances`:
    // the library receives z = y / d with d_i = atol_i + rtol_i |y_i| fixed
    // for the call (componentwise tolerances), or y itself (d = 1), and the
    // callbacks report to `tracker`. Returns false, starting nothing, when
    // some d_i is not positive and finite; zero_weight() then names it.
    bool begin_call(std::span<const double> y, double t, double t_end,
                    const Tolerances& tolerances, CallTracker& tracker);
    void end_call() { tracker_ = nullptr; }
    // The component found without weight by the last begin_call.
    std::size_t zero_weight() const { return zero_weight_; }

    KestrelContext context() { return reinterpret_cast<KestrelContext>(this); }
    double* state() { return z_.data(); } // z, which the library advances
    bool scaled() const { return scaled_; }
    std::span<const double> scales() const { return d_; }
    // f(t, y) at the call's start point, in the user's variables.
    std::span<const double> rhs_at_start() const { return f_start_; }
    // The first DomainError a callback of the current call threw, if any.
    std::exception_ptr refusal() const { return refusal_; }
    // The first other exception of the current call: from then on no user
    // callback ran, and the library was handed zeros, which let it end the
    // call within a few attempts.
    std::exception_ptr fatal() const { return fatal_; }

    // The C callbacks for each export.
    static void KESTREL_CALL rhs(KestrelContext c, const int32_t* n, const double* t,
                                 const double* z, double* out);
    static void KESTREL_CALL rhs_autonomous(KestrelContext c, const int32_t* n, const double* z,
                                            double* out);
    static void KESTREL_CALL jacobian(KestrelContext c, const int32_t* n, const double* t,
                                      const double* z, double* J);
    static void KESTREL_CALL jacobian_autonomous(KestrelContext c, const int32_t* n,
                                                 const double* z, double* J);
    static void KESTREL_CALL time_derivative(KestrelContext c, const int32_t* n, const double* t,
                                             const double* z, double* ft);

private:
    static Callbacks& self(KestrelContext c) { return *reinterpret_cast<Callbacks*>(c); }

    // z is the library's (possibly scaled) state; each output is written in
    // the library's variables.
    void rhs_at(double t, const double* z, double* out) noexcept;
    void jacobian_at(double t, const double* z, double* J) noexcept;
    void time_derivative_at(double t, const double* z, double* ft) noexcept;
    const double* user_state(const double* z) noexcept;
    // Called in a handler: a DomainError refuses the point (NaN outputs),
    // anything else ends the call (zero outputs).
    void failed(double* out, std::size_t count) noexcept;
    void user_rhs(double t, const double* y, double* out);
    void user_jacobian(double t, const double* y, double* J);
    void user_time_derivative(double t, const double* y, double* ft);

    const Problem& problem_;
    Statistics& stats_;
    const std::size_t n_;
    bool scaled_ = false;

    std::vector<double> d_;       // component scales of the current call
    std::vector<double> z_;       // the state handed to the library
    std::vector<double> y_user_;  // stage arguments unscaled for the user
    std::vector<double> f_start_; // f(t, y) seen at the first stage
    double t_call_ = 0.0;         // t at the start of the call, for SROSA's callbacks
    double t_end_ = 0.0;          // where the integration is going
    std::size_t zero_weight_ = 0;
    std::exception_ptr refusal_;
    std::exception_ptr fatal_;
    CallTracker* tracker_ = nullptr;

    // Finite-difference scratch; fd_f0_ holds f at the Jacobian's point
    // while fd_f0_fresh_.
    std::vector<double> fd_f0_, fd_f1_, fd_y_;
    bool fd_f0_fresh_ = false;
};

} // namespace kestrel::host::detail
