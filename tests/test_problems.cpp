// The problem catalogue: analytic derivatives against difference quotients,
// and the accuracy each problem with a reference reaches at a stated
// tolerance.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrel/host/integrator.hpp"
#include "kestrel/host/linked.hpp"
#include "kestrel/problems.hpp"

namespace kestrel::problems {
namespace {

class Catalogue : public ::testing::TestWithParam<std::string> {};

// Central differences with step 1e-6 relative to each value: truncation
// error ~1e-12 relative and rounding ~1e-10, so entries agree to about 1e-7
// of the Jacobian's largest entry (and of its row scale).
TEST_P(Catalogue, JacobianAndTimeDerivativeMatchDifferences) {
    Parameters params;
    if (GetParam() == "bruss") params.n = 12;
    const Entry e = make(GetParam(), params);
    const std::size_t n = e.problem.n;
    ASSERT_EQ(e.y0.size(), n);
    ASSERT_TRUE(e.problem.jacobian && e.problem.time_derivative);
    // At the start and at a perturbed state, away from symmetric points.
    for (const double shift : {0.0, 0.037}) {
        std::vector<double> y = e.y0;
        for (std::size_t i = 0; i < n; ++i) y[i] += shift * (1.0 + 0.1 * static_cast<double>(i)) * (1.0 + std::fabs(y[i]));
        const double t = e.t0 + 0.3;
        std::vector<double> J(n * n), fp(n), fm(n), ft(n);
        e.problem.jacobian(t, y, J);
        double scale = 0.0;
        for (double v : J) scale = std::max(scale, std::fabs(v));
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<double> yp = y, ym = y;
            const double d = 1e-6 * std::max(1.0, std::fabs(y[j]));
            yp[j] += d, ym[j] -= d;
            e.problem.f(t, yp, fp);
            e.problem.f(t, ym, fm);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_NEAR(J[i + j * n], (fp[i] - fm[i]) / (2 * d), 1e-7 * std::max(scale, 1.0))
                    << GetParam() << ": dF" << i << "/dy" << j << " at shift " << shift;
            }
        }
        e.problem.time_derivative(t, y, ft);
        const double dt = 1e-6 * std::max(1.0, std::fabs(t));
        e.problem.f(t + dt, y, fp);
        e.problem.f(t - dt, y, fm);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(ft[i], (fp[i] - fm[i]) / (2 * dt), 1e-7 * std::max(std::fabs(ft[i]), 1.0))
                << GetParam() << ": dF" << i << "/dt";
        }
        if (e.autonomous) {
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(ft[i], 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Problems, Catalogue, ::testing::ValuesIn(names()),
                         [](const auto& info) { return info.param; });

// The significant correct digits reached with rtol = eps and atol = eps times
// the problem's scale, the way the test set runs them. The floors lie about
// one digit below what the solvers reach, so they catch a real loss of
// accuracy (a wrong reference, a broken derivative, a lost order) without
// hanging on the last digit.
struct AccuracyCase {
    const char* problem;
    double eps;
    double min_scd;
};

const AccuracyCase accuracy_cases[] = {
    {"rober", 1e-6, 4.5},     {"vdpol", 1e-6, 5.0},     {"hires", 1e-6, 4.8},
    {"orego", 1e-6, 3.5},     {"prothero", 1e-6, 5.0},
    // The Arenstorf orbit amplifies errors strongly: its floor is set at 1e-8.
    {"arenstorf", 1e-8, 2.3}, {"twobody", 1e-6, 3.1},
};

class ReferenceAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(ReferenceAccuracy, ReachesTheDigitsItsToleranceStandsFor) {
    const AccuracyCase& c = GetParam();
    const Entry e = make(c.problem);
    ASSERT_TRUE(e.reference.has_value());
    host::Options o;
    o.tolerances = host::Tolerances::componentwise({c.eps * e.atol_scale}, {c.eps});
    o.initial_step = e.h0;
    o.max_steps = 1000000;
    const host::Method m = e.stiff ? (e.autonomous ? host::Method::srosa : host::Method::srosn)
                                   : host::Method::sengl;
    host::Integrator it(m, host::linked_exports(), e.problem, e.y0, e.t0, o);
    const host::Result r = it.advance_to(e.t_end);
    ASSERT_TRUE(r.ok()) << r.message;
    const std::vector<double> y(it.y().begin(), it.y().end());
    EXPECT_GE(significant_digits(y, *e.reference), c.min_scd) << c.problem;
}

INSTANTIATE_TEST_SUITE_P(Problems, ReferenceAccuracy, ::testing::ValuesIn(accuracy_cases),
                         [](const auto& info) { return std::string(info.param.problem); });

TEST(Catalogue, UnknownNamesAndSizesAreRefused) {
    EXPECT_THROW(make("nosuch"), std::invalid_argument);
    EXPECT_THROW(make("bruss", {7, 0.5}), std::invalid_argument);
    EXPECT_THROW(make("rober", {5, 0.5}), std::invalid_argument);
    EXPECT_THROW(make("twobody", {0, 1.0}), std::invalid_argument);
    EXPECT_EQ(make("bruss", {40, 0.5}).problem.n, 40u);
    // Relative error 1e-3 in the first component, and an exact zero.
    EXPECT_NEAR(significant_digits({1.001, 0.0}, {1.0, 0.0}), 3.0, 1e-9);
}

} // namespace
} // namespace kestrel::problems
