// The step-doubling controller as a host sees it through SROSN and SROSA:
// the course of a call with its callback counts, the returned h on every
// path, and a singular iteration matrix. The comparisons at their exact
// boundaries, non-finite values, 0/0 and a zero step are tables over all
// three exports in test_every_export.cpp.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support.hpp"

namespace kestrel::test {
namespace {

// The scripts are stage3_script (support.hpp): f is zero except at stage 3
// of chosen step computations, so every error measure is known to the bit.

// "SROSN_forward_<case>": variant, direction of integration, case name.
template <class Param>
std::string case_name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(variant_name(std::get<0>(info.param))) +
           (std::get<1>(info.param) > 0 ? "_forward_" : "_backward_") + std::get<2>(info.param).name;
}

// The course of a call: how many step computations and callbacks each path
// costs, and what h and t come back as.
struct CourseCase {
    const char* name;
    std::vector<double> script;
    double eps, hmin, h;
    std::int32_t status;
    int rhs, jacobian;
    double h_out, t_out;
};

const CourseCase course_cases[] = {
    // err = 0 < eps/32: accepted and doubled.
    {"first_attempt_accepted", {}, 1e-6, 1e-3, 1.0, STATUS_OK, 12, 2, 2.0, 1.0},
    // Rejected, halved (|h/2| > |hmin|): the second attempt reuses the first
    // half step as its full step, two computations and one midpoint Jacobian.
    {"accepted_after_halving", {0.0, 1.0, 1.0}, 0.1, 1e-3, 1.0, STATUS_OK, 20, 3, 0.5, 0.5},
    // |h/2| equal to |hmin| clamps, and the full step is computed afresh.
    {"accepted_after_clamp", {0.0, 1.0, 1.0}, 0.1, 0.5, 1.0, STATUS_OK, 24, 3, 0.5, 0.5},
    // eps < 0 rejects every attempt: 1, halved to 0.5, clamped to 0.25, fail.
    {"rejected_at_clamp_fails", {}, -1.0, 0.25, 1.0, STATUS_FAILURE, 32, 4, 0.25, 0.0},
    // A step below hmin is attempted as given, then retried at the larger hmin.
    {"step_below_hmin_retried_at_hmin", {}, -1.0, 0.5, 0.25, STATUS_FAILURE, 24, 3, 0.5, 0.0},
    // The sign of hmin makes no difference.
    {"hmin_sign_ignored", {}, -1.0, -0.5, 0.25, STATUS_FAILURE, 24, 3, 0.5, 0.0},
};

using CourseParam = std::tuple<Variant, double, CourseCase>;

class ControllerCourse : public ::testing::TestWithParam<CourseParam> {};

TEST_P(ControllerCourse, CallbackCountsAndReturnedStep) {
    const auto [variant, s, c] = GetParam();
    RecordingHost host(stage3_script(c.script));
    StepCall call;
    call.threshold = big_threshold;
    call.eps = c.eps;
    call.hmin = c.hmin;
    call.h = c.h * s;
    const double y_entry = 0.0;
    call.run(variant, host);

    EXPECT_EQ(call.status, c.status);
    EXPECT_EQ(host.count(CallKind::rhs), c.rhs);
    EXPECT_EQ(host.count(CallKind::jacobian), c.jacobian);
    EXPECT_EQ(host.count(CallKind::time_derivative), variant == Variant::srosn ? c.jacobian : 0);
    EXPECT_EQ(call.h, c.h_out * s);
    if (c.status == STATUS_FAILURE) {
        EXPECT_TRUE(bits_equal(call.t, 0.0));
        EXPECT_TRUE(bits_equal(call.y[0], y_entry));
    } else {
        EXPECT_EQ(call.t, c.t_out * s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerCourse,
    ::testing::Combine(::testing::Values(Variant::srosn, Variant::srosa),
                       ::testing::Values(1.0, -1.0), ::testing::ValuesIn(course_cases)),
    case_name<CourseParam>);

// A singular iteration matrix ends the call at once, with no retry; h is the
// step of the computation that failed. n = 1: W = 1 - hJ.
struct SingularCase {
    const char* name;
    double J_start, J_mid; // in units of 1/s
    double h_out;          // in units of s
    int rhs;
};

const SingularCase singular_cases[] = {
    {"in_full_step", 1.0, 1.0, 1.0, 0},         // W = 1 - 1 = 0
    {"in_first_half_step", 2.0, 2.0, 0.5, 4},   // full W = -1, half W = 1 - 0.5 * 2 = 0
    {"in_second_half_step", 0.0, 2.0, 0.5, 8},  // only the midpoint Jacobian is singular
};

using SingularParam = std::tuple<Variant, double, SingularCase>;

class ControllerSingular : public ::testing::TestWithParam<SingularParam> {};

TEST_P(ControllerSingular, FailsWithStateUnchanged) {
    const auto [variant, s, c] = GetParam();
    Problem p = stage3_script({});
    int jacobian_calls = 0;
    p.jacobian = [&, s = s, c = c](double, const double*, double* J) {
        J[0] = (jacobian_calls++ == 0 ? c.J_start : c.J_mid) / s;
    };
    RecordingHost host(p);
    StepCall call;
    call.y = {0.75};
    call.t = 3.0;
    call.h = s;
    call.run(variant, host);

    EXPECT_EQ(call.status, STATUS_FAILURE);
    EXPECT_TRUE(bits_equal(call.y[0], 0.75));
    EXPECT_TRUE(bits_equal(call.t, 3.0));
    EXPECT_EQ(call.h, c.h_out * s);
    EXPECT_EQ(host.count(CallKind::rhs), c.rhs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerSingular,
    ::testing::Combine(::testing::Values(Variant::srosn, Variant::srosa),
                       ::testing::Values(1.0, -1.0), ::testing::ValuesIn(singular_cases)),
    case_name<SingularParam>);

} // namespace
} // namespace kestrel::test
