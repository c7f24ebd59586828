// SENGL as a host sees it: exact results where the pair is exact, its
// stability polynomial and order, the course of a call, the callbacks and the
// work regions. The step control at its exact boundaries, non-finite values,
// 0/0, a zero step, refused sizes and the minimum work length are tables over
// all three exports in test_every_export.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "england_tableau.hpp"
#include "support.hpp"

namespace kestrel::test {
namespace {

namespace tb = rk::tableau;

TEST(EnglandTableau, ConstantsAreTheNearestDoubles) {
    const std::pair<double, double> pinned[] = {
        {tb::c2, 0.5},       {tb::c5, 0.6666666666666666}, {tb::c6, 0.2},
        {tb::a21, 0.5},      {tb::a31, 0.25},               {tb::a42, -1.0},
        {tb::a43, 2.0},      {tb::a51, 0.25925925925925924}, {tb::a52, 0.37037037037037035},
        {tb::a54, 0.037037037037037035}, {tb::a61, 0.0448},  {tb::a62, -0.2},
        {tb::a63, 0.8736},   {tb::a64, 0.0864},              {tb::a65, -0.6048},
        {tb::b1, 0.041666666666666664}, {tb::b4, 0.10416666666666667},
        {tb::b5, 0.48214285714285715},  {tb::b6, 0.37202380952380953},
        {tb::e1, -0.125},    {tb::e3, -0.6666666666666666},  {tb::e4, -0.0625},
        {tb::e5, 0.48214285714285715},  {tb::e6, 0.37202380952380953},
    };
    for (const auto& [value, decimal] : pinned) EXPECT_EQ(value, decimal);
    // The nodes are the row sums of a, to a few roundings of terms below 1.
    const double ulps = 4 * std::numeric_limits<double>::epsilon();
    EXPECT_NEAR(tb::a51 + tb::a52 + tb::a54, tb::c5, ulps);
    EXPECT_NEAR(tb::a61 + tb::a62 + tb::a63 + tb::a64 + tb::a65, tb::c6, ulps);
    EXPECT_EQ(tb::a42 + tb::a43, tb::c4);
}

// One SENGL call with a loose tolerance, so the first attempt is taken.
StepCall one_step(Problem p, std::vector<double> y, double t, double h) {
    RecordingHost host(std::move(p));
    StepCall call;
    call.n = static_cast<std::int32_t>(y.size());
    call.y = std::move(y);
    call.t = t;
    call.h = h;
    call.eps = 1e9;
    call.run(Variant::sengl, host);
    EXPECT_EQ(host.count(CallKind::rhs), 6);
    return call;
}

TEST(England, QuarticInTimeIsIntegratedExactly) {
    // y' = t^4 from 0 to 1: the fifth-order solution is exact, 1/5.
    Problem p;
    p.f = [](int, double t, const double*, double* dydt) { dydt[0] = t * t * t * t; };
    const StepCall call = one_step(p, {0.0}, 0.0, 1.0);
    ASSERT_EQ(call.status, STATUS_OK);
    EXPECT_NEAR(call.y[0], 0.2, 4e-16); // a few roundings of terms below 1
    EXPECT_EQ(call.t, 1.0);
}

TEST(England, StabilityPolynomialOnTheLinearTestEquation) {
    // y5 = R(z) y with R = sum_{k<=5} z^k/k! + b^T A^5 1 z^6, and
    // b^T A^5 1 = b6 a65 a54 a43 a32 a21 = -1/480.
    for (const double z : {-1.0, -2.5, 0.5, -3.5}) {
        Problem p;
        p.f = [z](int, double, const double* y, double* dydt) { dydt[0] = z * y[0]; };
        const StepCall call = one_step(p, {1.0}, 0.0, 1.0);
        const double R = 1 + z + z * z / 2 + z * z * z / 6 + z * z * z * z / 24 +
                         z * z * z * z * z / 120 - z * z * z * z * z * z / 480;
        // About thirty roundings of terms no larger than |z|^6 / 480 + 1.
        EXPECT_NEAR(call.y[0], R, 1e-14) << "z = " << z;
    }
}

TEST(England, LocalErrorsFallWithOrdersFiveAndFour) {
    // y' = -y^2 + cos t (non-autonomous, nonlinear). y5 has local error
    // C h^6 and y4 = y5 - E has C' h^5: halving h divides them by about 64
    // and 32. The reference is a step of h/64 taken 64 times.
    Problem p;
    p.f = [](int, double t, const double* y, double* dydt) { dydt[0] = -y[0] * y[0] + std::cos(t); };
    const auto reference = [&](double h) {
        StepCall c;
        c.y = {0.5};
        c.t = 0.1;
        for (int i = 0; i < 64; ++i) {
            RecordingHost host(p);
            c.h = h / 64;
            c.eps = 1e9;
            c.hmax = h / 64; // no growth past the fine step
            c.run(Variant::sengl, host);
        }
        return c.y[0];
    };
    double e5_prev = 0, e4_prev = 0;
    for (const double h : {0.2, 0.1, 0.05}) {
        const StepCall call = one_step(p, {0.5}, 0.1, h);
        const double exact = reference(h);
        const double e5 = std::fabs(call.y[0] - exact);
        const double e4 = std::fabs(call.y[0] - call.work[6] - exact);
        if (e5_prev > 0) {
            EXPECT_GT(e5_prev / e5, 48.0) << "h = " << h;
            EXPECT_LT(e5_prev / e5, 80.0) << "h = " << h;
            EXPECT_GT(e4_prev / e4, 24.0) << "h = " << h;
            EXPECT_LT(e4_prev / e4, 40.0) << "h = " << h;
        }
        e5_prev = e5;
        e4_prev = e4;
    }
}

// The scripts are stage1_script (support.hpp): f is zero except at stage 1
// of chosen attempts, so every error measure is known to the bit.

template <class Param>
std::string case_name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param) > 0 ? "forward_" : "backward_") +
           std::get<1>(info.param).name;
}

struct CourseCase {
    const char* name;
    std::vector<double> script;
    double eps, hmin, h;
    std::int32_t status;
    int rhs;
    double h_out, t_out;
};

const CourseCase course_cases[] = {
    // err = 0 <= eps/32: accepted and doubled.
    {"first_attempt_accepted", {}, 1e-6, 1e-3, 1.0, STATUS_OK, 6, 2.0, 1.0},
    // One rejection, then acceptance: h/2 comes back, never 2 (h/2).
    {"accepted_after_halving", {1.0}, 0.1, 1e-3, 1.0, STATUS_OK, 12, 0.5, 0.5},
    // |h/2| equal to |hmin| reaches the minimum, where an acceptance keeps it.
    {"accepted_at_hmin", {1.0}, 0.1, 0.5, 1.0, STATUS_OK, 12, 0.5, 0.5},
    // eps < 0 rejects every attempt: 1, 0.5, then the minimum 0.25, then fail.
    {"rejected_at_hmin_fails", {}, -1.0, 0.25, 1.0, STATUS_FAILURE, 18, 0.25, 0.0},
    // A step below hmin is tried as given, then at the larger minimum.
    {"step_below_hmin_retried_at_hmin", {}, -1.0, 0.5, 0.25, STATUS_FAILURE, 12, 0.5, 0.0},
    {"hmin_sign_ignored", {}, -1.0, -0.5, 0.25, STATUS_FAILURE, 12, 0.5, 0.0},
    // eps = 0 rejects even an error of 0.
    {"zero_eps_rejects_zero_error", {}, 0.0, 0.5, 1.0, STATUS_FAILURE, 12, 0.5, 0.0},
};

using CourseParam = std::tuple<double, CourseCase>;

class EnglandCourse : public ::testing::TestWithParam<CourseParam> {};

TEST_P(EnglandCourse, CallbackCountsAndReturnedStep) {
    const auto [s, c] = GetParam();
    RecordingHost host(stage1_script(c.script));
    StepCall call;
    call.threshold = big_threshold;
    call.eps = c.eps;
    call.hmin = c.hmin;
    call.h = c.h * s;
    call.run(Variant::sengl, host);

    EXPECT_EQ(call.status, c.status);
    EXPECT_EQ(host.count(CallKind::rhs), c.rhs);
    EXPECT_EQ(host.count(CallKind::jacobian), 0);
    EXPECT_EQ(call.h, c.h_out * s);
    EXPECT_TRUE(bits_equal(call.y[0], 0.0));
    if (c.status == STATUS_FAILURE) {
        EXPECT_TRUE(bits_equal(call.t, 0.0));
    } else {
        EXPECT_EQ(call.t, c.t_out * s);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EnglandCourse,
                         ::testing::Combine(::testing::Values(1.0, -1.0),
                                            ::testing::ValuesIn(course_cases)),
                         case_name<CourseParam>);

TEST(England, CallbackOrderPointersTimesAndStageArguments) {
    // Constant f = (1, -2) from y = (1, 2), t = 1, h = 0.5: K_i = (0.5, -1),
    // so the stage arguments are exact.
    Problem p;
    p.n = 2;
    p.f = [](int, double, const double*, double* dydt) { dydt[0] = 1.0, dydt[1] = -2.0; };
    RecordingHost host(p);
    StepCall call;
    call.n = 2;
    call.y = {1.0, 2.0};
    call.t = 1.0;
    call.h = 0.5;
    call.eps = 1.0;
    call.run(Variant::sengl, host);
    ASSERT_EQ(call.status, STATUS_OK);
    const auto& calls = host.calls();
    ASSERT_EQ(calls.size(), 6u);
    const double times[6] = {1.0, 1.25, 1.25, 1.5, (2.0 / 3.0) * 0.5 + 1.0, 0.2 * 0.5 + 1.0};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("stage " + std::to_string(i + 1));
        EXPECT_EQ(calls[i].kind, CallKind::rhs);
        EXPECT_EQ(calls[i].n, &call.n);
        EXPECT_EQ(calls[i].t, times[i]);
        EXPECT_EQ(calls[i].out, call.work.data() + 5 * 2) << "f always goes to region 5";
        if (i == 0) {
            EXPECT_EQ(calls[i].t_ptr, &call.t);
            EXPECT_EQ(calls[i].y_ptr, call.y.data());
        } else {
            EXPECT_NE(calls[i].t_ptr, &call.t);
            EXPECT_EQ(calls[i].y_ptr, call.work.data() + 6 * 2) << "stage argument in region 6";
        }
    }
    // y + K1/2; y + K1/4 + K2/4; y - K2 + 2 K3.
    EXPECT_EQ(calls[1].y, (std::vector<double>{1.25, 1.5}));
    EXPECT_EQ(calls[2].y, (std::vector<double>{1.25, 1.5}));
    EXPECT_EQ(calls[3].y, (std::vector<double>{1.5, 1.0}));
}

// One accepted step of the forced chain (support.hpp) of n equations.
class EnglandWork : public ::testing::TestWithParam<std::int32_t> {
protected:
    static StepCall prepared(std::int32_t n) { return chain_call(n, 0.5, 0.002, 1e-5); }
};

TEST_P(EnglandWork, RegionsOnReturnHoldTheLastAttempt) {
    const std::int32_t n = GetParam();
    const std::size_t un = static_cast<std::size_t>(n);
    Problem p = chain(n, true);
    RecordingHost host(p);
    StepCall call = prepared(n);
    const double h = call.h;
    call.run(Variant::sengl, host);
    ASSERT_EQ(call.status, STATUS_OK);
    ASSERT_EQ(host.calls().size(), 6u) << "the case is built for a first-attempt acceptance";

    // K_i = h f(t_i, Y_i), recomputed from the recorded stage arguments;
    // regions 0, 2, 3, 4 hold K1, K3, K4, K5 and region 1 holds K6.
    const std::size_t region_of_stage[6] = {0, 99, 2, 3, 4, 1};
    std::vector<double> K[6];
    std::vector<double> f(un);
    for (std::size_t i = 0; i < 6; ++i) {
        const Call& c = host.calls()[i];
        p.f(0, c.t, c.y.data(), f.data());
        K[i].resize(un);
        for (std::size_t j = 0; j < un; ++j) K[i][j] = h * f[j];
        if (i == 1) continue; // K2 was overwritten by K6
        for (std::size_t j = 0; j < un; ++j)
            EXPECT_TRUE(bits_equal(call.work[region_of_stage[i] * un + j], K[i][j]))
                << "K" << i + 1 << "[" << j << "]";
    }
    for (std::size_t j = 0; j < un; ++j) {
        EXPECT_TRUE(bits_equal(call.work[5 * un + j], call.y[j])) << "region 5 holds y5";
        const double E = tb::e1 * K[0][j] + tb::e3 * K[2][j] + tb::e4 * K[3][j] +
                         tb::e5 * K[4][j] + tb::e6 * K[5][j];
        double scale = 0.0;
        for (std::size_t i = 0; i < 6; ++i) scale += std::fabs(K[i][j]);
        // Five products and sums: a few ulps of the largest K.
        EXPECT_NEAR(call.work[6 * un + j], E, 4e-16 * scale) << "region 6 holds E";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EnglandWork, ::testing::Values(1, 2, 5, 70),
                         [](const auto& info) { return size_name(info.param); });

TEST(EnglandAccuracy, TwoBodyOrbitReturnsAfterOnePeriod) {
    // Kepler problem with eccentricity 0.5, period 2 pi, from the pericentre.
    const double e = 0.5;
    Problem p;
    p.n = 4;
    p.f = [](int, double, const double* y, double* dydt) {
        const double r2 = y[0] * y[0] + y[1] * y[1];
        const double r3 = r2 * std::sqrt(r2);
        dydt[0] = y[2], dydt[1] = y[3], dydt[2] = -y[0] / r3, dydt[3] = -y[1] / r3;
    };
    RecordingHost host(p);
    StepCall call;
    call.n = 4;
    const std::vector<double> start{1 - e, 0.0, 0.0, std::sqrt((1 + e) / (1 - e))};
    call.y = start;
    call.h = 1e-3;
    call.hmin = 1e-12;
    call.eps = 1e-10;
    call.threshold = 1.0;
    const double t_end = 2 * std::acos(-1.0);
    integrate_to(Variant::sengl, host, call, t_end);
    ASSERT_EQ(call.status, STATUS_OK);
    EXPECT_EQ(call.t, t_end);
    // Per-step errors below eps, relative to |y| ~ 1, over a few hundred
    // steps; the orbit's sensitivity near pericentre amplifies them, so allow
    // a thousand times eps.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(call.y[i], start[i], 1e-7) << "component " << i;
}

} // namespace
} // namespace kestrel::test
