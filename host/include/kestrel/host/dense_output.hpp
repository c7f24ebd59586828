// Dense output over one accepted step: a quartic polynomial through the
// step's states at both ends and a fourth-order state at its midpoint, with
// either the derivatives at both ends or two states of the step before.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kestrel::host {

class QuarticInterpolant {
public:
    // y0, f0 at t0; y_mid at t0 + h/2; y1, f1 at t0 + h. All spans of length n.
    void fit(double t0, double h, std::span<const double> y0, std::span<const double> f0,
             std::span<const double> y_mid, std::span<const double> y1,
             std::span<const double> f1);

    // The same over [t0, t1] given by its ends (t1 may lie on either side).
    void fit_interval(double t0, double t1, std::span<const double> y0,
                      std::span<const double> f0, std::span<const double> y_mid,
                      std::span<const double> y1, std::span<const double> f1);

    // The quartic through five states over [t0, t1]: y0 at t0, y_mid at
    // (t0 + t1) / 2, y1 at t1, and ya at ta, yb at tb, two earlier times on
    // the far side of t0 (ta before tb before t0 in the step's direction).
    // It uses no derivative, whose error on a stiff component is the
    // state's amplified by h |J|.
    void fit_states(double t0, double t1, double ta, std::span<const double> ya, double tb,
                    std::span<const double> yb, std::span<const double> y0,
                    std::span<const double> y_mid, std::span<const double> y1);

    // The interpolated state at t into `out` (n doubles). At t0 and t1 it is
    // y0 and y1 bit for bit.
    void evaluate(double t, std::span<double> out) const;

    double t0() const { return t0_; }
    double t1() const { return t1_; }
    std::size_t size() const { return n_; }

    // Five values per component, y0, y1, c0, c1, c2 of
    //   p(theta) = (1 - theta) y0 + theta y1 + theta (1 - theta) (c0 + c1 theta + c2 theta^2),
    // theta = (t - t0) / (t1 - t0): the form that gives both ends exactly.
    static constexpr std::size_t values_per_component = 5;
    std::span<const double> coefficients() const { return coefficients_; }

private:
    double t0_ = 0.0, t1_ = 0.0;
    std::size_t n_ = 0;
    std::vector<double> coefficients_;
};

} // namespace kestrel::host
