#include "callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "call_tracker.hpp"

namespace kestrel::host::detail {

namespace {
constexpr double unit_roundoff = std::numeric_limits<double>::epsilon();
} // namespace

Callbacks::Callbacks(const Problem& problem, const Tolerances& tolerances, Statistics& stats)
    : problem_(problem), tolerances_(tolerances), stats_(stats), n_(problem.n),
      scaled_(tolerances.is_componentwise()), d_(n_, 1.0), z_(n_, 0.0), y_user_(n_, 0.0),
      f_start_(n_, 0.0), fd_f0_(n_, 0.0), fd_f1_(n_, 0.0), fd_y_(n_, 0.0) {}

void Callbacks::begin_call(std::span<const double> y, double t, CallTracker& tracker) {
    if (scaled_) {
        for (std::size_t i = 0; i < n_; ++i) {
            d_[i] = tolerances_.atol[i] + tolerances_.rtol[i] * std::fabs(y[i]);
            z_[i] = y[i] / d_[i];
        }
    } else {
        std::copy(y.begin(), y.end(), z_.begin());
    }
    t_call_ = t;
    refusal_ = nullptr;
    fd_f0_fresh_ = false;
    tracker_ = &tracker;
}

void Callbacks::refuse(double* out, std::size_t count) noexcept {
    std::fill(out, out + count, std::numeric_limits<double>::quiet_NaN());
    ++stats_.refused_points;
    if (!refusal_) refusal_ = std::current_exception();
}

// The user's y for the library's (possibly scaled) state z.
const double* Callbacks::user_state(const double* z) noexcept {
    if (!scaled_) return z;
    for (std::size_t i = 0; i < n_; ++i) y_user_[i] = d_[i] * z[i];
    return y_user_.data();
}

void Callbacks::rhs_at(double t, const double* z, double* out) noexcept {
    tracker_->on_rhs();
    ++stats_.rhs_evaluations;
    const double* y = user_state(z);
    try {
        user_rhs(t, y, out);
    } catch (...) {
        refuse(out, n_);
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
    const double* y = user_state(z);
    try {
        user_jacobian(t, y, J);
    } catch (...) {
        refuse(J, n_ * n_);
        return;
    }
    if (scaled_) { // J_z = D^-1 J D
        for (std::size_t j = 0; j < n_; ++j)
            for (std::size_t i = 0; i < n_; ++i) J[i + j * n_] *= d_[j] / d_[i];
    }
}

void Callbacks::time_derivative_at(double t, const double* z, double* ft) noexcept {
    ++stats_.time_derivative_evaluations;
    const double* y = user_state(z);
    try {
        user_time_derivative(t, y, ft);
    } catch (...) {
        refuse(ft, n_);
        return;
    }
    if (scaled_) {
        for (std::size_t i = 0; i < n_; ++i) ft[i] /= d_[i];
    }
}

void Callbacks::user_rhs(double t, const double* y, double* out) const {
    problem_.f(t, std::span<const double>(y, n_), std::span<double>(out, n_));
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
    const double delta = (t + std::sqrt(unit_roundoff * std::max(1e-5, std::fabs(t)))) - t;
    user_rhs(t + delta, y, fd_f1_.data());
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
