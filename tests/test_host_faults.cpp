// Faults found in the host kit by probing it from outside, each pinned by a
// case that failed before its repair: option checks, landing, slivers,
// events that throw or coincide, the last step against t_end, exceptions
// other than a refusal, and a refusal the method itself never sees.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "kestrel/host.hpp"
#include "kestrel/host/linked.hpp"

namespace kestrel::host {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const Method every_method[] = {Method::srosn, Method::srosa, Method::sengl};

std::string name_of(const ::testing::TestParamInfo<Method>& info) {
    return method_name(info.param);
}

bool bits_equal(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// y' = c y (n = 1) with its derivatives, autonomous.
Problem linear(double c) {
    Problem p = Problem::autonomous(
        1, [c](std::span<const double> y, std::span<double> f) { f[0] = c * y[0]; },
        [c](std::span<const double>, std::span<double> J) { J[0] = c; });
    return p;
}

Options plain(double eps) {
    Options o;
    o.tolerances = Tolerances::plain(eps, 1.0);
    return o;
}

// --- 1. Options are checked at set-up --------------------------------------

struct BadOption {
    const char* name;
    std::function<void(Options&)> spoil;
    const char* named; // the option the message must name
};

const BadOption bad_options[] = {
    {"eps_nan", [](Options& o) { o.tolerances = Tolerances::plain(nan, 1.0); }, "eps"},
    {"eps_negative", [](Options& o) { o.tolerances = Tolerances::plain(-1e-6, 1.0); }, "eps"},
    {"eps_zero", [](Options& o) { o.tolerances = Tolerances::plain(0.0, 1.0); }, "eps"},
    {"eps_infinite", [](Options& o) { o.tolerances = Tolerances::plain(infinity, 1.0); }, "eps"},
    {"threshold_nan", [](Options& o) { o.tolerances = Tolerances::plain(1e-6, nan); },
     "threshold"},
    {"initial_step_nan", [](Options& o) { o.initial_step = nan; }, "initial_step"},
    {"initial_step_infinite", [](Options& o) { o.initial_step = -infinity; }, "initial_step"},
    {"hmax_zero", [](Options& o) { o.hmax = 0.0; }, "hmax"},
    {"hmax_nan", [](Options& o) { o.hmax = nan; }, "hmax"},
    {"hmax_negative", [](Options& o) { o.hmax = -1.0; }, "hmax"},
    {"hmin_negative", [](Options& o) { o.hmin = -1e-3; }, "hmin"},
    {"hmin_nan", [](Options& o) { o.hmin = nan; }, "hmin"},
    {"hmin_above_hmax", [](Options& o) { o.hmin = 0.5, o.hmax = 0.25; }, "hmin"},
    {"max_steps_zero", [](Options& o) { o.max_steps = 0; }, "max_steps"},
    {"max_steps_negative", [](Options& o) { o.max_steps = -5; }, "max_steps"},
    {"event_tolerance_negative", [](Options& o) { o.event_tolerance = -1e-9; },
     "event_tolerance"},
    {"event_tolerance_nan", [](Options& o) { o.event_tolerance = nan; }, "event_tolerance"},
};

class RefusedOption : public ::testing::TestWithParam<BadOption> {};

TEST_P(RefusedOption, AtSetUpWithAMessageNamingIt) {
    const BadOption& c = GetParam();
    Options o = plain(1e-6);
    c.spoil(o);
    try {
        Integrator it(Method::sengl, linked_exports(), linear(-1.0), {1.0}, 0.0, o);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedOption, ::testing::ValuesIn(bad_options),
                         [](const auto& info) { return std::string(info.param.name); });

// --- 2. The step the kit reports contains the t it reports -----------------

class Landing : public ::testing::TestWithParam<Method> {};

TEST_P(Landing, DenseOutputAtBothEndsOfAOneStepLandingIsTheStoredState) {
    // One step from t0 = k/7 to 10/3, every attempt passing. Where t0 + (t_end
    // - t0) rounds below t_end, the library's step ends an ulp short of the t
    // the kit lands on.
    const double t_end = 10.0 / 3.0;
    int rounding_below = 0;
    for (int k = 1; k <= 20; ++k) {
        const double t0 = k / 7.0;
        if (!(t0 < t_end)) break;
        rounding_below += t0 + (t_end - t0) < t_end;
        Options o = plain(1e9);
        o.initial_step = t_end - t0;
        Integrator it(GetParam(), linked_exports(), linear(-1.0), {2.0}, t0, o);
        std::vector<double> at_end_in_observer;
        it.set_observer([&](double t, std::span<const double>) { at_end_in_observer = it.dense(t); });
        ASSERT_TRUE(it.advance_to(t_end).ok());
        ASSERT_EQ(it.statistics().accepted_steps, 1);
        ASSERT_EQ(it.t(), t_end);
        std::vector<double> end, start;
        ASSERT_NO_THROW(end = it.dense(it.t())) << "k = " << k;
        ASSERT_NO_THROW(start = it.dense(t0)) << "k = " << k;
        EXPECT_TRUE(bits_equal(end[0], it.y()[0])) << "k = " << k;
        EXPECT_TRUE(bits_equal(start[0], 2.0)) << "k = " << k;
        ASSERT_EQ(at_end_in_observer.size(), 1u);
        EXPECT_TRUE(bits_equal(at_end_in_observer[0], it.y()[0]));
    }
    EXPECT_GT(rounding_below, 0) << "no case where the step's end rounds below t_end";
}

INSTANTIATE_TEST_SUITE_P(Methods, Landing, ::testing::ValuesIn(every_method), name_of);

// --- 3. No sliver steps ------------------------------------------------------

struct SliverCase {
    const char* name;
    double hmax;
    double t_end;
    long steps; // accepted steps to t_end, each at hmax (f = 0: every attempt passes)
};

// Steps of hmax from 0 (f = 0, so every attempt passes and grows to hmax).
// A remainder up to 1/100 of the step is absorbed into it; beyond that it
// is a step of its own.
const SliverCase sliver_cases[] = {
    {"two_ulps_past_the_fourth_step", 0.25, 1.0 + 2 * std::numeric_limits<double>::epsilon(), 4},
    {"ten_steps_of_a_tenth", 0.1, 1.0, 10}, // the sum of the tenths falls short of 1
    {"one_percent_absorbed", 0.25, 1.0 + 0.0025, 4},
    {"above_one_percent_a_step_of_its_own", 0.25, 1.0 + 0.003, 5},
};

class Sliver : public ::testing::TestWithParam<std::tuple<Method, SliverCase>> {};

TEST_P(Sliver, ARemainderNegligibleAgainstTheStepIsAbsorbedIntoIt) {
    const auto& [method, c] = GetParam();
    Options o = plain(1e-6);
    o.hmax = c.hmax;
    o.initial_step = c.hmax;
    Integrator it(method, linked_exports(), linear(0.0), {1.0}, 0.0, o);
    ASSERT_TRUE(it.advance_to(c.t_end).ok());
    EXPECT_EQ(it.t(), c.t_end);
    EXPECT_EQ(it.statistics().accepted_steps, c.steps);
    EXPECT_EQ(it.statistics().calls, c.steps) << "no call on a sliver";
}

INSTANTIATE_TEST_SUITE_P(Cases, Sliver,
                         ::testing::Combine(::testing::ValuesIn(every_method),
                                            ::testing::ValuesIn(sliver_cases)),
                         [](const auto& info) {
                             return std::string(method_name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// --- 4, 5, 6. Events ------------------------------------------------------

TEST(EventFaults, AnEventWhoseFunctionThrowsAtRegistrationIsNotRegistered) {
    Integrator it(Method::sengl, linked_exports(), linear(0.0), {1.0}, 0.0, plain(1e-6));
    EXPECT_THROW(it.add_event({[](double, std::span<const double>) -> double {
                                   throw std::runtime_error("no g here");
                               },
                               0, false}),
                 std::runtime_error);
    const std::size_t k = it.add_event({[](double t, std::span<const double>) { return t - 0.5; },
                                        0, false});
    EXPECT_EQ(k, 0u) << "the failed registration left an event behind";
    ASSERT_TRUE(it.advance_to(1.0).ok());
    ASSERT_EQ(it.event_hits().size(), 1u);
    EXPECT_EQ(it.event_hits()[0].index, 0u);
    EXPECT_NEAR(it.event_hits()[0].t, 0.5, 1e-12);
}

class EventExceptions : public ::testing::TestWithParam<Method> {};

TEST_P(EventExceptions, AThrowingEventFunctionEndsTheRunBeforeTheStepAndCanBeContinued) {
    // y' = 0 in steps of 0.1; g = t - 0.55 throws once, at the end of the
    // step to 0.6. The run ends at the last complete step, 0.5, with the
    // exception kept; going on locates the zero at 0.55 from the event
    // state of 0.5.
    Options o = plain(1e-6);
    o.hmax = 0.1;
    o.initial_step = 0.1;
    Integrator it(GetParam(), linked_exports(), linear(0.0), {1.0}, 0.0, o);
    bool thrown = false;
    it.add_event({[&](double t, std::span<const double>) {
                      if (t > 0.59 && !thrown) {
                          thrown = true;
                          throw std::runtime_error("g failed");
                      }
                      return t - 0.55;
                  },
                  0, false});
    long observed = 0;
    double last_observed = 0.0;
    it.set_observer([&](double t, std::span<const double>) { ++observed, last_observed = t; });
    const Result r = it.advance_to(1.0);
    ASSERT_TRUE(thrown);
    EXPECT_EQ(r.reason, Reason::callback_exception) << r.message;
    EXPECT_THROW(r.rethrow(), std::runtime_error);
    EXPECT_NE(r.message.find("g failed"), std::string::npos) << r.message;
    EXPECT_EQ(it.statistics().accepted_steps, observed);
    EXPECT_EQ(it.t(), last_observed);
    EXPECT_NEAR(it.t(), 0.5, 1e-15);
    EXPECT_TRUE(it.event_hits().empty());

    ASSERT_TRUE(it.advance_to(1.0).ok());
    ASSERT_EQ(it.event_hits().size(), 1u);
    EXPECT_NEAR(it.event_hits()[0].t, 0.55, 1e-14);
    EXPECT_EQ(it.statistics().accepted_steps, observed);
}

TEST_P(EventExceptions, AThrowingObserverEndsTheRunAtTheStepItWasShown) {
    Options o = plain(1e-6);
    o.hmax = 0.1;
    o.initial_step = 0.1;
    Integrator it(GetParam(), linked_exports(), linear(0.0), {1.0}, 0.0, o);
    long observed = 0;
    double seen = 0.0;
    it.set_observer([&](double t, std::span<const double>) {
        ++observed, seen = t;
        if (observed == 3) throw std::logic_error("observer failed");
    });
    const Result r = it.advance_to(1.0);
    EXPECT_EQ(r.reason, Reason::callback_exception) << r.message;
    EXPECT_THROW(r.rethrow(), std::logic_error);
    EXPECT_EQ(it.t(), seen);
    EXPECT_EQ(it.statistics().accepted_steps, 3);
    ASSERT_TRUE(it.advance_to(1.0).ok());
    EXPECT_EQ(it.t(), 1.0);
    EXPECT_EQ(it.statistics().accepted_steps, observed);
}

INSTANTIATE_TEST_SUITE_P(Methods, EventExceptions, ::testing::ValuesIn(every_method), name_of);

TEST(EventFaults, EveryHitAtTheTimeOfATerminalEventIsRecordedInIndexOrder) {
    // Twenty copies of g = cos t; number 5 is terminal. All cross at pi/2
    // in the same step, at the same located t.
    Problem p = Problem::autonomous(2, [](std::span<const double> y, std::span<double> f) {
        f[0] = y[1], f[1] = -y[0];
    });
    for (const Method m : {Method::srosa, Method::sengl}) {
        Integrator it(m, linked_exports(), p, {1.0, 0.0}, 0.0, plain(1e-9));
        for (int k = 0; k < 20; ++k) {
            it.add_event({[](double, std::span<const double> y) { return y[0]; }, 0, k == 5});
        }
        const Result r = it.advance_to(3.0);
        ASSERT_EQ(r.reason, Reason::event) << r.message;
        EXPECT_EQ(r.event, 5u);
        const std::vector<EventHit>& hits = it.event_hits();
        ASSERT_EQ(hits.size(), 20u) << method_name(m);
        for (std::size_t k = 0; k < hits.size(); ++k) {
            EXPECT_EQ(hits[k].index, k);
            EXPECT_EQ(hits[k].t, it.t());
        }
        // Going on records none of them again.
        ASSERT_TRUE(it.advance_to(3.0).ok());
        EXPECT_EQ(it.event_hits().size(), 20u);
    }
}

// --- 7. Nothing is evaluated past t_end ------------------------------------

// A clock y0' = 1 from 0 (so y0 = t and every stage argument of y0 is its
// stage time) and y1' = 100 [s y0 > 0.85], integrated to t_end = s: f jumps
// in the last step, whose attempt at the remainder is rejected. Every f
// argument, t and the clock y0 (t for the autonomous method), is recorded.
struct Reach {
    double t = -infinity;
    double y = -infinity;
};

Problem clock_with_a_jump(double s, Reach& reach) {
    Problem p;
    p.n = 2;
    p.f = [s, &reach](double t, std::span<const double> y, std::span<double> f) {
        reach.t = std::max(reach.t, s * t);
        reach.y = std::max(reach.y, s * y[0]);
        f[0] = 1.0;
        f[1] = s * y[0] > 0.85 ? 100.0 : 0.0;
    };
    p.jacobian = [](double, std::span<const double>, std::span<double> J) {
        std::fill(J.begin(), J.end(), 0.0);
    };
    p.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
        std::fill(ft.begin(), ft.end(), 0.0);
    };
    p.time_independent = true;
    return p;
}

class PastTheEnd : public ::testing::TestWithParam<Method> {};

TEST_P(PastTheEnd, ARejectedRemainderBelowHminIsNotClampedBeyondTEnd) {
    for (const double s : {1.0, -1.0}) {
        Reach reach;
        Options o = plain(1e-6);
        o.initial_step = 0.4 * s;
        o.hmax = 0.4;
        o.hmin = 0.3;
        Integrator it(GetParam(), linked_exports(), clock_with_a_jump(s, reach), {0.0, 0.0}, 0.0,
                      o);
        double furthest = -infinity;
        it.set_observer([&](double t, std::span<const double>) { furthest = std::max(furthest, s * t); });
        const Result r = it.advance_to(s);
        EXPECT_LE(furthest, 1.0) << "s = " << s << ": " << r.message;
        EXPECT_LE(reach.t, 1.0) << "s = " << s;
        EXPECT_LE(reach.y, 1.0 + 1e-15) << "s = " << s; // the clock, to rounding
        EXPECT_LE(s * it.t(), 1.0);
        // The remainder of 0.2 lies below hmin and is rejected: the run ends
        // there rather than going below hmin or past t_end.
        EXPECT_EQ(r.reason, Reason::minimum_step) << r.message;
        EXPECT_NEAR(s * it.t(), 0.8, 1e-15);
    }
}

TEST_P(PastTheEnd, NoStartingStepOrDifferenceQuotientReachesBeyondAShortInterval) {
    // Intervals shorter than the starting-step estimate's trial step and than
    // the df/dt difference quotient's increment.
    for (const double length : {1e-7, 1e-11, -1e-11}) {
        Reach reach;
        Problem p;
        p.n = 1;
        const double s = length > 0 ? 1.0 : -1.0;
        p.f = [&reach, s](double t, std::span<const double> y, std::span<double> f) {
            reach.t = std::max(reach.t, s * t);
            f[0] = -y[0] + std::sin(t);
        };
        if (GetParam() == Method::srosa) {
            p = linear(-1.0);
            const Rhs f = p.f;
            p.f = [&reach, s, f](double t, std::span<const double> y, std::span<double> out) {
                reach.t = std::max(reach.t, s * t);
                f(t, y, out);
            };
        }
        Integrator it(GetParam(), linked_exports(), p, {1.0}, 0.0, plain(1e-8));
        const Result r = it.advance_to(length);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(it.t(), length);
        EXPECT_LE(reach.t, std::fabs(length)) << "interval " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, PastTheEnd, ::testing::ValuesIn(every_method), name_of);

// --- 8. Only the documented refusal is retried ------------------------------

class OtherExceptions : public ::testing::TestWithParam<Method> {};

TEST_P(OtherExceptions, EndTheRunAtOnceWithTheExceptionKept) {
    // f throws std::bad_alloc once, on its tenth call; then a run whose f
    // throws std::runtime_error from t = 0.5 on. Neither is a refusal.
    for (const bool persistent : {false, true}) {
        long calls = 0;
        long calls_after_throw = 0;
        bool thrown = false;
        Problem p = linear(-1.0);
        const Rhs f = p.f;
        p.f = [&](double t, std::span<const double> y, std::span<double> out) {
            ++calls;
            if (thrown) ++calls_after_throw;
            if (!persistent && calls == 10) {
                thrown = true;
                throw std::bad_alloc();
            }
            if (persistent && y[0] < std::exp(-0.5)) {
                thrown = true;
                throw std::runtime_error("f is broken here");
            }
            f(t, y, out);
        };
        Options o = plain(1e-8);
        o.initial_step = 0.01;
        Integrator it(GetParam(), linked_exports(), p, {1.0}, 0.0, o);
        double last_observed = 0.0;
        it.set_observer([&](double t, std::span<const double>) { last_observed = t; });
        const Result r = it.advance_to(2.0);
        ASSERT_TRUE(thrown);
        EXPECT_EQ(r.reason, Reason::callback_exception) << r.message;
        if (persistent) {
            EXPECT_THROW(r.rethrow(), std::runtime_error);
            EXPECT_NE(r.message.find("f is broken here"), std::string::npos) << r.message;
        } else {
            EXPECT_THROW(r.rethrow(), std::bad_alloc);
        }
        EXPECT_EQ(calls_after_throw, 0) << "f was called again after the exception";
        EXPECT_EQ(it.t(), last_observed) << "the state is the last accepted step";
        EXPECT_LT(it.t(), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, OtherExceptions, ::testing::ValuesIn(every_method), name_of);

// --- 9. A refusal that the method never sees -------------------------------

TEST(RefusalFaults, AStepWhoseAttemptHadARefusalIsNeverAccepted) {
    // f = cos t does not depend on y and refuses its second evaluation:
    // England's stage 2, whose K2 has weight 0 in both solutions and reaches
    // only later stage arguments, which f ignores. The library accepts that
    // attempt (eps = 1e-3 lets the step of 0.5 pass, error ~3e-5); the kit
    // must not, and retries with half the step.
    long calls = 0;
    Problem p;
    p.n = 1;
    p.f = [&](double t, std::span<const double>, std::span<double> f) {
        if (++calls == 2) throw DomainError("not at this stage");
        f[0] = std::cos(t);
    };
    Options o = plain(1e-3);
    o.initial_step = 0.5;
    o.max_steps = 1;
    Integrator it(Method::sengl, linked_exports(), p, {0.0}, 0.0, o);
    const Result r = it.advance_to(10.0);
    EXPECT_EQ(r.reason, Reason::step_limit) << r.message;
    EXPECT_EQ(it.statistics().refused_points, 1);
    EXPECT_EQ(it.statistics().calls, 2);
    EXPECT_EQ(it.t(), 0.25);
    EXPECT_NEAR(it.y()[0], std::sin(0.25), 1e-6); // one step's error, well below eps
}

TEST(RefusalFaults, ARefusalInARejectedAttemptDoesNotCostTheAcceptedOne) {
    // The same refusal on the stiff methods: it makes the first attempt's
    // full step NaN, which the library rejects; the halved attempt, free of
    // refusals, is accepted by the library and by the kit in one call.
    for (const Method m : {Method::srosn, Method::srosa}) {
        long calls = 0;
        Problem p = linear(0.0);
        const Rhs f = p.f;
        p.f = [&](double t, std::span<const double> y, std::span<double> out) {
            if (++calls == 2) throw DomainError("not at this stage");
            f(t, y, out);
        };
        Options o = plain(1e-6);
        o.initial_step = 0.5;
        o.max_steps = 1;
        Integrator it(m, linked_exports(), p, {1.0}, 0.0, o);
        EXPECT_EQ(it.advance_to(10.0).reason, Reason::step_limit);
        EXPECT_EQ(it.statistics().refused_points, 1);
        EXPECT_EQ(it.statistics().calls, 1) << method_name(m);
        EXPECT_EQ(it.t(), 0.25);
    }
}

} // namespace
} // namespace kestrel::host
