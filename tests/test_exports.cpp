// SROSN and SROSA as a host sees them: the order and arguments of the
// callbacks, the work regions on return, the minimum work lengths, and the
// autonomous variant's independence of t. The minimum length against
// canaries and garbage on entry, and refused sizes, are tables over all
// three exports in test_every_export.cpp.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "work_layout.hpp"

namespace kestrel::test {
namespace {

// A small nonlinear, non-autonomous system with exact derivatives:
// y0' = -2 y0 + y1^2 + sin t, y1' = y0 - y1 (autonomous callbacks drop sin t).
Problem coupled_problem(bool with_time) {
    Problem p;
    p.n = 2;
    p.f = [with_time](int, double t, const double* y, double* dydt) {
        dydt[0] = -2.0 * y[0] + y[1] * y[1] + (with_time ? std::sin(t) : 0.0);
        dydt[1] = y[0] - y[1];
    };
    p.jacobian = [](double, const double* y, double* J) {
        J[0] = -2.0, J[1] = 1.0, J[2] = 2.0 * y[1], J[3] = -1.0;
    };
    p.time_derivative = [](double t, const double*, double* ft) {
        ft[0] = std::cos(t), ft[1] = 0.0;
    };
    return p;
}

TEST(CallbackSequence, SrosnOrderPointersAndTimes) {
    RecordingHost host(coupled_problem(true));
    StepCall call;
    call.n = 2;
    call.y = {0.5, 1.0};
    call.t = 1.0;
    call.h = 0.5;
    call.eps = 1.0; // loose: the first attempt passes
    call.run(Variant::srosn, host);
    ASSERT_EQ(call.status, STATUS_OK);

    const stiff::WorkLayout layout(2, true);
    const std::size_t N = 4;
    const double* w = call.work.data();
    const double t0 = 1.0, h = 0.5, t_mid = 1.25;
    const double* y0 = call.y.data();
    struct Expected {
        CallKind kind;
        double t;
        const double* y; // nullptr: a stage argument inside the step window
        const double* out;
    };
    const Expected expected[] = {
        {CallKind::jacobian, t0, y0, w + layout.J_start()},
        {CallKind::time_derivative, t0, y0, w + layout.ft_start()},
        // full step: stage times t, t - h, h/2 + t, t + h
        {CallKind::rhs, t0, y0, w + layout.y_full() + 2 * N},
        {CallKind::rhs, t0 - h, nullptr, w + layout.y_full() + 2 * N},
        {CallKind::rhs, t0 + h / 2, nullptr, w + layout.y_full() + 2 * N},
        {CallKind::rhs, t0 + h, nullptr, w + layout.y_full() + 2 * N},
        // first half step
        {CallKind::rhs, t0, y0, w + layout.y_mid() + 2 * N},
        {CallKind::rhs, t0 - h / 2, nullptr, w + layout.y_mid() + 2 * N},
        {CallKind::rhs, t0 + h / 4, nullptr, w + layout.y_mid() + 2 * N},
        {CallKind::rhs, t0 + h / 2, nullptr, w + layout.y_mid() + 2 * N},
        // midpoint derivatives at y_mid
        {CallKind::jacobian, t_mid, w + layout.y_mid(), w + layout.J_mid()},
        {CallKind::time_derivative, t_mid, w + layout.y_mid(), w + layout.ft_mid()},
        // second half step from the midpoint
        {CallKind::rhs, t_mid, w + layout.y_mid(), w + layout.y_two_halves() + 2 * N},
        {CallKind::rhs, t_mid - h / 2, nullptr, w + layout.y_two_halves() + 2 * N},
        {CallKind::rhs, t_mid + h / 4, nullptr, w + layout.y_two_halves() + 2 * N},
        {CallKind::rhs, t_mid + h / 2, nullptr, w + layout.y_two_halves() + 2 * N},
    };
    const auto& calls = host.calls();
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[i].kind, expected[i].kind);
        EXPECT_EQ(calls[i].n, &call.n) << "every callback gets the caller's own n";
        EXPECT_EQ(calls[i].t, expected[i].t);
        EXPECT_EQ(calls[i].out, expected[i].out);
        if (expected[i].y != nullptr) {
            EXPECT_EQ(calls[i].y_ptr, expected[i].y);
        }
    }
    // The start-point callbacks receive the caller's own t.
    EXPECT_EQ(calls[0].t_ptr, &call.t);
    EXPECT_EQ(calls[2].t_ptr, &call.t);
}

TEST(CallbackSequence, SrosaPassesNoTime) {
    RecordingHost host(coupled_problem(false));
    StepCall call;
    call.n = 2;
    call.y = {0.5, 1.0};
    call.h = 0.5;
    call.eps = 1.0;
    call.run(Variant::srosa, host);
    ASSERT_EQ(call.status, STATUS_OK);
    const stiff::WorkLayout layout(2, false);
    const auto& calls = host.calls();
    ASSERT_EQ(calls.size(), 14u);
    for (const Call& c : calls) EXPECT_EQ(c.t_ptr, nullptr);
    EXPECT_EQ(calls[0].kind, CallKind::jacobian);
    EXPECT_EQ(calls[0].out, call.work.data() + layout.J_start());
    EXPECT_EQ(calls[9].kind, CallKind::jacobian);
    EXPECT_EQ(calls[9].y_ptr, call.work.data() + layout.y_mid());
    EXPECT_EQ(calls[9].out, call.work.data() + layout.J_mid());
}

TEST(CallbackSequence, SrosaResultDoesNotDependOnT) {
    StepCall at_zero, late;
    for (StepCall* c : {&at_zero, &late}) {
        RecordingHost host(coupled_problem(false));
        c->n = 2;
        c->y = {0.5, 1.0};
        c->h = 0.125;
        c->eps = 1e-3;
        c->t = c == &late ? 1e6 : 0.0;
        c->run(Variant::srosa, host);
        ASSERT_EQ(c->status, STATUS_OK);
    }
    EXPECT_TRUE(bits_equal(at_zero.y, late.y));
    EXPECT_TRUE(bits_equal(at_zero.h, late.h));
    EXPECT_EQ(at_zero.t, 0.125);
    EXPECT_EQ(late.t, 1e6 + 0.125) << "t only advances by the step taken";
}

// One accepted step of the chain (support.hpp) of n equations.
class WorkArray : public ::testing::TestWithParam<std::tuple<Variant, std::int32_t>> {
protected:
    static StepCall prepared(std::int32_t n) { return chain_call(n, 0.0, 0.0625, 1e-2); }
};

TEST_P(WorkArray, RegionsOnReturnHoldTheAcceptedAttempt) {
    const auto [variant, n] = GetParam();
    Problem p = chain(n, false);
    RecordingHost host(p);
    StepCall call = prepared(n);
    const std::vector<double> y_entry = call.y;
    call.run(variant, host);
    ASSERT_EQ(call.status, STATUS_OK);
    ASSERT_EQ(host.count(CallKind::rhs), 12) << "the case is built for a first-attempt acceptance";

    const stiff::WorkLayout L(n, variant == Variant::srosn);
    const std::size_t un = static_cast<std::size_t>(n), N = un * un;
    const double* w = call.work.data();
    std::vector<double> J(N), ft(un, 0.0);
    p.jacobian(0.0, y_entry.data(), J.data());
    for (std::size_t k = 0; k < N; ++k) EXPECT_EQ(w[L.J_start() + k], J[k]);
    p.jacobian(0.0, w + L.y_mid(), J.data());
    for (std::size_t k = 0; k < N; ++k) EXPECT_EQ(w[L.J_mid() + k], J[k]);
    if (variant == Variant::srosn) {
        for (std::size_t i = 0; i < un; ++i) {
            EXPECT_EQ(w[L.ft_start() + i], 0.0);
            EXPECT_EQ(w[L.ft_mid() + i], 0.0);
        }
    }
    for (std::size_t i = 0; i < un; ++i) {
        EXPECT_TRUE(bits_equal(w[L.y_two_halves() + i], call.y[i]));
        // (y_two_halves - y_full) / 15 up to the rounding of the three BLAS
        // operations and of fl(1/15): a few ulps of the operands over 15.
        const double y_full = w[L.y_full() + i];
        const double expected = (call.y[i] - y_full) / 15.0;
        EXPECT_NEAR(w[L.err_vec() + i], expected,
                    1e-15 * (std::fabs(call.y[i]) + std::fabs(y_full)) / 15.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WorkArray,
    ::testing::Combine(::testing::Values(Variant::srosn, Variant::srosa),
                       ::testing::Values(1, 2, 5, 70)),
    [](const auto& info) {
        return std::string(variant_name(std::get<0>(info.param))) + "_n" +
               std::to_string(std::get<1>(info.param));
    });

TEST(WorkArray, MinimumLengthsOfSmallSystems) {
    EXPECT_EQ(KESTREL_SROSN_WORK_LENGTH(1), 12u);
    EXPECT_EQ(KESTREL_SROSA_WORK_LENGTH(1), 10u);
    EXPECT_EQ(KESTREL_SROSN_WORK_LENGTH(2), 36u);
    EXPECT_EQ(KESTREL_SROSA_WORK_LENGTH(2), 32u);
    EXPECT_EQ(KESTREL_SROSN_WORK_LENGTH(10), 660u);
    EXPECT_EQ(KESTREL_SROSA_WORK_LENGTH(10), 640u);
    // No 32-bit overflow at the largest supported n where size_t can hold
    // it (on 32-bit targets such an array would not fit the address space).
    if constexpr (sizeof(std::size_t) >= 8) {
        EXPECT_EQ(KESTREL_SROSN_WORK_LENGTH(46340), 6ull * 46340 * 46340 + 6ull * 46340);
    }
}

} // namespace
} // namespace kestrel::test
