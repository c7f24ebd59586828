#include "kestrel/host/dense_output.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "kestrel.h"
#include "callbacks.hpp"
#include "last_step.hpp"
#include "quartic.hpp"
#include "text.hpp"

namespace kestrel::host {

// The quartic p(theta), theta = (t - t0) / (t1 - t0), with p(0) = y0,
// p'(0) = h f0, p(1/2) = y_mid, p(1) = y1, p'(1) = h f1, h = t1 - t0. In
// powers of theta, p = a0 + a1 theta + ... + a4 theta^4 with, for
// D = y1 - y0 - h f0, S = h (f1 - f0) and M = 16 (y_mid - y0 - h f0 / 2),
//   a4 = 2 S - 8 D + M, a3 = S - 2 D - 2 a4, a2 = D - a3 - a4;
// it is stored as (1 - theta) y0 + theta y1 + theta (1 - theta) q(theta),
// q = c0 + c1 theta + c2 theta^2 with c0 = -D, c1 = -(a3 + a4), c2 = -a4,
// which gives y0 and y1 exactly at the ends. Its interpolation error is
// O(h^5) when the data are accurate to that order.
void QuarticInterpolant::fit_interval(double t0, double t1, std::span<const double> y0,
                                      std::span<const double> f0,
                                      std::span<const double> y_mid,
                                      std::span<const double> y1,
                                      std::span<const double> f1) {
    t0_ = t0;
    t1_ = t1;
    n_ = y0.size();
    const double h = t1 - t0;
    coefficients_.resize(values_per_component * n_);
    for (std::size_t i = 0; i < n_; ++i) {
        const double F0 = h * f0[i];
        const double D = y1[i] - y0[i] - F0;
        const double S = h * f1[i] - F0;
        const double M = 16.0 * (y_mid[i] - y0[i] - 0.5 * F0);
        const double a4 = 2.0 * S - 8.0 * D + M;
        const double a3 = S - 2.0 * D - 2.0 * a4;
        double* c = &coefficients_[values_per_component * i];
        c[0] = y0[i], c[1] = y1[i], c[2] = -D, c[3] = -(a3 + a4), c[4] = -a4;
    }
}

// The same form through five states. With theta(t) as above, the bubble
// q(theta) = (p - (1 - theta) y0 - theta y1) / (theta (1 - theta)) is the
// quadratic through its values at the three inner nodes: qm at theta = 1/2
// and qa, qb at ta and tb. In Newton's form about 1/2,
// q = qm + e (theta - 1/2) + g (theta - 1/2) (theta - b), with e and g the
// divided differences; expanded, that gives c0, c1 and c2.
void QuarticInterpolant::fit_states(double t0, double t1, double ta,
                                    std::span<const double> ya, double tb,
                                    std::span<const double> yb, std::span<const double> y0,
                                    std::span<const double> y_mid,
                                    std::span<const double> y1) {
    t0_ = t0;
    t1_ = t1;
    n_ = y0.size();
    const double h = t1 - t0;
    const double a = (ta - t0) / h, b = (tb - t0) / h;
    const double wa = 1.0 / (a * (1.0 - a)), wb = 1.0 / (b * (1.0 - b));
    coefficients_.resize(values_per_component * n_);
    for (std::size_t i = 0; i < n_; ++i) {
        const double qm = 4.0 * y_mid[i] - 2.0 * (y0[i] + y1[i]);
        const double qa = (ya[i] - (1.0 - a) * y0[i] - a * y1[i]) * wa;
        const double qb = (yb[i] - (1.0 - b) * y0[i] - b * y1[i]) * wb;
        const double e = (qm - qb) / (0.5 - b);
        const double g = (e - (qb - qa) / (b - a)) / (0.5 - a);
        double* c = &coefficients_[values_per_component * i];
        c[0] = y0[i], c[1] = y1[i];
        c[2] = qm - 0.5 * e + 0.5 * b * g;
        c[3] = e - (0.5 + b) * g;
        c[4] = g;
    }
}

void QuarticInterpolant::fit(double t0, double h, std::span<const double> y0,
                             std::span<const double> f0, std::span<const double> y_mid,
                             std::span<const double> y1, std::span<const double> f1) {
    fit_interval(t0, t0 + h, y0, f0, y_mid, y1, f1);
}

void QuarticInterpolant::evaluate(double t, std::span<double> out) const {
    detail::evaluate_quartic(t0_, t1_, coefficients_.data(), n_, t, out.data());
}

namespace detail {

namespace {

// The midpoint state of an England step from the stages K1 .. K6 (as the
// last attempt leaves them in `work`) and the derivative at its end:
//
//   y(t + h/2) = y + w1 K1 + w3 K3 + w4 K4 + w5 K5 + w_end h f(t + h, y5)
//
//   stage    K1       K2   K3      K4     K5       K6   h f(t + h, y5)
//   weight   31/192   0    17/24   1/48   -27/64   0    1/32
//
// The order-4 conditions at theta = 1/2 with the step's stages and the
// derivative at its end leave one weight free (that of K6), chosen 0; the
// weight of K2 is 0 as well. Each value is the double nearest its fraction.
namespace england_midpoint {
inline constexpr double w1 = 31.0 / 192.0, w3 = 17.0 / 24.0, w4 = 1.0 / 48.0, w5 = -27.0 / 64.0;
inline constexpr double w_end = 1.0 / 32.0;
} // namespace england_midpoint

} // namespace

LastStep::LastStep(const Problem& problem, Statistics& stats)
    : problem_(problem), stats_(stats), n_(problem.n), y0_(n_, 0.0), f0_(n_, 0.0),
      y_mid_(n_, 0.0), y1_(n_, 0.0), f1_(n_, 0.0), england_mid_(n_, 0.0), ya_(n_, 0.0),
      yb_(n_, 0.0) {}

void LastStep::capture(Method method, double t0, double t1, double h,
                       std::span<const double> y0, std::span<const double> f0, const double* z,
                       std::span<const double> d, bool scaled, const double* work,
                       LastStep* previous) {
    method_ = method;
    t0_ = t0;
    t1_ = t1;
    end_ = t1;
    h_ = h;
    std::copy(y0.begin(), y0.end(), y0_.begin());
    std::copy(f0.begin(), f0.end(), f0_.begin());
    const std::size_t n = n_;
    if (method == Method::sengl) {
        // The K-part of the midpoint state; the end derivative's term comes
        // with the fit, which evaluates f there.
        namespace w = england_midpoint;
        const double* K1 = work + KESTREL_SENGL_K1(n);
        const double* K3 = work + KESTREL_SENGL_K3(n);
        const double* K4 = work + KESTREL_SENGL_K4(n);
        const double* K5 = work + KESTREL_SENGL_K5(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double part = w::w1 * K1[i] + w::w3 * K3[i] + w::w4 * K4[i] + w::w5 * K5[i];
            y_mid_[i] = y0[i] + d[i] * part;
        }
    } else {
        // The accepted attempt's first half step.
        const double* mid =
            work + (method == Method::srosn ? KESTREL_SROSN_Y_MID(n) : KESTREL_SROSA_Y_MID(n));
        for (std::size_t i = 0; i < n; ++i) y_mid_[i] = scaled ? d[i] * mid[i] : mid[i];
    }
    for (std::size_t i = 0; i < n; ++i) y1_[i] = scaled ? d[i] * z[i] : z[i];
    have_step_ = true;
    fitted_ = false;
    has_history_ = method != Method::sengl && previous != nullptr && take_history(*previous);
}

bool LastStep::take_history(LastStep& previous) {
    // The step before must end where this one starts; it may have been cut
    // short by a terminal event, and may have run the other way.
    if (!previous.have_step_ || previous.end_ != t0_ || previous.t0_ == t0_) return false;
    // Nodes in units of this step, from t0 (0) to t1 (1). The step before
    // spans 0 to s: behind t0 (s < 0) it gives its start and the midpoint of
    // what it spans; after a reversal (s > 0) it gives the states at 1/4 and
    // 3/4 of this step, when it spans that far. Behind, the nodes must keep clear
    // of t0 and not lie so far off that the polynomial's error grows much
    // (with the square of that distance); a step continuing a whole one has
    // s between -8 and -1/2 unless it is more than 8 times shorter.
    const double h = t1_ - t0_;
    const double s = (previous.t0_ - t0_) / h;
    constexpr double nearest = 0.25, farthest = 8.0;
    const bool whole = previous.end_ == previous.t1_;
    const bool behind = s <= -nearest && s >= -farthest;
    if (!behind && s < 0.75) return false;
    // States inside the step before come from its interpolant; fitting it
    // here must not evaluate f, so it has to be fitted already or need no f.
    const bool raw = behind && whole;
    if (!raw && !previous.fitted_ && !previous.has_history_) return false;
    if (behind) {
        ta_ = previous.t0_;
        tb_ = whole ? previous.t0_ + 0.5 * previous.h_ : 0.5 * (previous.t0_ + previous.end_);
    } else {
        ta_ = t0_ + 0.75 * h;
        tb_ = t0_ + 0.25 * h;
    }
    if (raw) {
        std::copy(previous.y0_.begin(), previous.y0_.end(), ya_.begin());
        std::copy(previous.y_mid_.begin(), previous.y_mid_.end(), yb_.begin());
        return true;
    }
    const QuarticInterpolant& p = previous.interpolant();
    p.evaluate(ta_, ya_);
    p.evaluate(tb_, yb_);
    return true;
}

const QuarticInterpolant& LastStep::interpolant() {
    if (fitted_) return interpolant_;
    if (!have_step_) throw std::logic_error("no accepted step yet");
    if (has_history_) {
        interpolant_.fit_states(t0_, t1_, ta_, ya_, tb_, yb_, y0_, y_mid_, y1_);
        fitted_ = true;
        return interpolant_;
    }
    evaluate_rhs(problem_, stats_, t1_, y1_.data(), f1_.data());
    ++stats_.dense_rhs_evaluations;
    // The midpoint state of England's step takes the end derivative scaled
    // by the library's own step, as its stages are.
    std::vector<double>& y_mid = method_ == Method::sengl ? england_mid_ : y_mid_;
    if (method_ == Method::sengl) {
        for (std::size_t i = 0; i < n_; ++i) {
            england_mid_[i] = y_mid_[i] + england_midpoint::w_end * h_ * f1_[i];
        }
    }
    interpolant_.fit_interval(t0_, t1_, y0_, f0_, y_mid, y1_, f1_);
    fitted_ = true;
    return interpolant_;
}

void LastStep::state_at(double t, std::span<double> out) {
    const QuarticInterpolant& p = interpolant();
    if (!contains(t)) {
        throw std::out_of_range("t = " + number(t) + " lies outside the last step [" +
                                number(std::fmin(t0_, end_)) + ", " +
                                number(std::fmax(t0_, end_)) + "]");
    }
    if (out.size() != n_) throw std::invalid_argument("dense output needs n values");
    p.evaluate(t, out);
}

} // namespace detail

} // namespace kestrel::host
