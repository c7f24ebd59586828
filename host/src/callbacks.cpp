#include "callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "call_tracker.hpp"

namespace kestrel::host::detail {

namespace {
constexpr double unit_roundoff = std::numeric_limits<double>::epsilon();
} // namespace

void evaluate_rhs(const Problem& problem, Statistics& stats, double t, const double* y,
                  double* out) {
    ++stats.total_rhs_evaluations;
    problem.f(t, std::span<const double>(y, problem.n), std::span<double>(out, problem.n));
}

std::size_t first_zero_weight(const Tolerances& tolerances, std::span<const double> y) {
    if (!tolerances.is_componentwise()) return y.size();
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double d = tolerances.atol[i] + tolerances.rtol[i] * std::fabs(y[i]);
        if (!(d > 0.0) || !std::isfinite(d)) return i;
    }
    return y.size();
}

Callbacks::Callbacks(const Problem& problem, Statistics& stats)
    : problem_(problem), stats_(stats), n_(problem.n), d_(n_, 1.0), z_(n_, 0.0),
      y_user_(n_, 0.0), f_start_(n_, 0.0), fd_f0_(n_, 0.0), fd_f1_(n_, 0.0), fd_y_(n_, 0.0) {}

bool Callbacks::begin_call(std::span<const double> y, double t, double t_end,
                           const Tolerances& tolerances, CallTracker& tracker) {
    scaled_ = tolerances.is_componentwise();
    // A zero weight (y_i = 0 under pure relative control, or an underflow)
    // would divide by zero; an infinite one would hide the component.
    zero_weight_ = first_zero_weight(tolerances, y);
    if (zero_weight_ < n_) return false;
    if (scaled_) {
        for (std::size_t i = 0; i < n_; ++i) {
            d_[i] = tolerances.atol[i] + tolerances.rtol[i] * std::fabs(y[i]);
            z_[i] = y[i] / d_[i];
        }
    } else {
        std::fill(d_.begin(), d_.end(), 1.0);
        std::copy(y.begin(), y.end(), z_.begin());
    }
    t_call_ = t;
    t_end_ = t_end;
    refusal_ = nullptr;
    fatal_ = nullptr;
    fd_f0_fresh_ = false;
    tracker_ = &tracker;
    return true;
}

void Callbacks::failed(double* out, std::size_t count) noexcept {
    try {
        throw;
    } catch (const DomainError&) {
        std::fill(out, out + count, std::numeric_limits<double>::quiet_NaN());
        ++stats_.refused_points;
        if (!refusal_) refusal_ = std::current_exception();
        tracker_->on_refusal();
    } catch (...) {
        std::fill(out, out + count, 0.0);
        if (!fatal_) fatal_ = std::current_exception();
    }
}

// The user's y for the library's (possibly scaled) state z.
const double* Callbacks::user_state(const double* z) noexcept {
    if (!scaled_) return z;
    for (std::size_t i = 0; i < n_; ++i) y_user_[i] = d_[i] * z[i];
    return y_user_.data();
}

// After an exception other than a refusal every callback answers zeros
// without calling the user: with f = 0 an attempt's full and half steps
// agree, so the library accepts within a few attempts and the call ends;
// the kit then discards its result.
void Callbacks::rhs_at(double t, const double* z, double* out) noexcept {
    tracker_->on_rhs();
    ++stats_.rhs_evaluations;
    if (fatal_) {
        std::fill(out, out + n_, 0.0);
        return;
    }
    const double* y = user_state(z);
    try {
        user_rhs(t, y, out);
    } catch (...) {
        failed(out, n_);
        return;
    }
    if (z == z_.data()) std::copy(out, out + n_, f_start_.begin()); // f(t, y)
    if (scaled_) {
        for (std::size_t i = 0; i < n_; ++i) out[i] /= d_[i];
    }
}

void Callbacks::jacobian_at(double t, const double* z, double* J) noexcept {
    tracker_->on_jacobian();
    ++stats_.jacobian_evaluations;
    if (fatal_) {
        std::fill(J, J + n_ * n_, 0.0);
        return;
    }
    const double* y = user_state(z);
    try {
        user_jacobian(t, y, J);
    } catch (...) {
        failed(J, n_ * n_);
        return;
    }
    if (scaled_) { // J_z = D^-1 J D
        for (std::size_t j = 0; j < n_; ++j)
            for (std::size_t i = 0; i < n_; ++i) J[i + j * n_] *= d_[j] / d_[i];
    }
}

void Callbacks::time_derivative_at(double t, const double* z, double* ft) noexcept {
    tracker_->on_time_derivative();
    ++stats_.time_derivative_evaluations;
    if (fatal_ || problem_.time_independent) {
        std::fill(ft, ft + n_, 0.0);
        return;
    }
    const double* y = user_state(z);
    try {
        user_time_derivative(t, y, ft);
    } catch (...) {
        failed(ft, n_);
        return;
    }
    if (scaled_) {
        for (std::size_t i = 0; i < n_; ++i) ft[i] /= d_[i];
    }
}

void Callbacks::user_rhs(double t, const double* y, double* out) {
    evaluate_rhs(problem_, stats_, t, y, out);
}

// Forward differences with Hairer's increments delta_j = sqrt(u max(1e-5, |y_j|)),
// each re-formed as (y_j + delta) - y_j so that it is exact.
void Callbacks::user_jacobian(double t, const double* y, double* J) {
    if (problem_.jacobian) {
        problem_.jacobian(t, std::span<const double>(y, n_), std::span<double>(J, n_ * n_));
        fd_f0_fresh_ = false;
        return;
    }
    std::copy(y, y + n_, fd_y_.begin());
    user_rhs(t, y, fd_f0_.data());
    ++stats_.fd_rhs_evaluations;
    for (std::size_t j = 0; j < n_; ++j) {
        const double yj = fd_y_[j];
        const double delta = (yj + std::sqrt(unit_roundoff * std::max(1e-5, std::fabs(yj)))) - yj;
        fd_y_[j] = yj + delta;
        user_rhs(t, fd_y_.data(), fd_f1_.data());
        ++stats_.fd_rhs_evaluations;
        fd_y_[j] = yj;
        for (std::size_t i = 0; i < n_; ++i) J[i + j * n_] = (fd_f1_[i] - fd_f0_[i]) / delta;
    }
    fd_f0_fresh_ = true;
}

// The time increment points towards t_end, and away from it where it would
// pass t_end, so that f is never evaluated beyond the end of the interval.
void Callbacks::user_time_derivative(double t, const double* y, double* ft) {
    if (problem_.time_derivative) {
        problem_.time_derivative(t, std::span<const double>(y, n_), std::span<double>(ft, n_));
        return;
    }
    // The library asks for df/dt right after the Jacobian at the same point.
    if (!fd_f0_fresh_) {
        user_rhs(t, y, fd_f0_.data());
        ++stats_.fd_rhs_evaluations;
    }
    fd_f0_fresh_ = false;
    const double towards_end = t_end_ >= t_call_ ? 1.0 : -1.0;
    const double increment = std::sqrt(unit_roundoff * std::max(1e-5, std::fabs(t)));
    double t_trial = t + towards_end * increment;
    if (towards_end * (t_trial - t_end_) > 0.0) t_trial = t - towards_end * increment;
    const double delta = t_trial - t;
    user_rhs(t_trial, y, fd_f1_.data());
    ++stats_.fd_rhs_evaluations;
    for (std::size_t i = 0; i < n_; ++i) ft[i] = (fd_f1_[i] - fd_f0_[i]) / delta;
}

void KESTREL_CALL Callbacks::rhs(KestrelContext c, const int32_t*, const double* t,
                                 const double* z, double* out) {
    self(c).rhs_at(*t, z, out);
}

void KESTREL_CALL Callbacks::rhs_autonomous(KestrelContext c, const int32_t*, const double* z,
                                            double* out) {
    self(c).rhs_at(self(c).t_call_, z, out);
}

void KESTREL_CALL Callbacks::jacobian(KestrelContext c, const int32_t*, const double* t,
                                      const double* z, double* J) {
    self(c).jacobian_at(*t, z, J);
}

void KESTREL_CALL Callbacks::jacobian_autonomous(KestrelContext c, const int32_t*,
                                                 const double* z, double* J) {
    self(c).jacobian_at(self(c).t_call_, z, J);
}

void KESTREL_CALL Callbacks::time_derivative(KestrelContext c, const int32_t*, const double* t,
                                             const double* z, double* ft) {
    self(c).time_derivative_at(*t, z, ft);
}

} // namespace kestrel::host::detail
