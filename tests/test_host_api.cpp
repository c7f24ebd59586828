// The host kit's API for keeping and continuing integrations: moving an
// integrator, reset, options between calls and a bit-for-bit restart;
// events after N occurrences and backwards; the whole-run solution; dense
// output into a caller's span; statistics that add up; pure relative
// tolerances; the autonomous problem that SROSA requires.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/host.hpp"
#include "kestrel/host/linked.hpp"

namespace kestrel::host {
namespace {

const double pi = std::numbers::pi;
const Method every_method[] = {Method::srosn, Method::srosa, Method::sengl};

std::string name_of(const ::testing::TestParamInfo<Method>& info) {
    return method_name(info.param);
}

bool bits_equal(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    }
    return true;
}

// The oscillator y0' = y1, y1' = -y0 from (1, 0): y = (cos t, -sin t).
Problem oscillator() {
    return Problem::autonomous(
        2, [](std::span<const double> y, std::span<double> f) { f[0] = y[1], f[1] = -y[0]; },
        [](std::span<const double>, std::span<double> J) {
            J[0] = 0.0, J[1] = -1.0, J[2] = 1.0, J[3] = 0.0;
        });
}

// A nonlinear problem whose runs include rejections: y0' = -y0^2 + cos(3 t),
// with a clock y1' = 1 from y1 = t0 that SROSA's autonomous form reads in
// place of t. Start from (0.5, t0).
Problem forced(Method m) {
    if (m == Method::srosa) {
        return Problem::autonomous(2, [](std::span<const double> y, std::span<double> f) {
            f[0] = -y[0] * y[0] + std::cos(3.0 * y[1]);
            f[1] = 1.0;
        });
    }
    Problem p;
    p.n = 2;
    p.f = [](double t, std::span<const double> y, std::span<double> f) {
        f[0] = -y[0] * y[0] + std::cos(3.0 * t);
        f[1] = 1.0;
    };
    p.jacobian = [](double, std::span<const double> y, std::span<double> J) {
        J[0] = -2.0 * y[0], J[1] = 0.0, J[2] = 0.0, J[3] = 0.0;
    };
    p.time_derivative = [](double t, std::span<const double>, std::span<double> ft) {
        ft[0] = -3.0 * std::sin(3.0 * t), ft[1] = 0.0;
    };
    return p;
}

Options plain(double eps) {
    Options o;
    o.tolerances = Tolerances::plain(eps, 1.0);
    return o;
}

Options componentwise(double atol, double rtol) {
    Options o;
    o.tolerances = Tolerances::componentwise({atol}, {rtol});
    return o;
}

// --- 10. An integrator users can keep -----------------------------------

class Keeping : public ::testing::TestWithParam<Method> {};

TEST_P(Keeping, MovedIntegratorsGoOnAsIfUnmoved) {
    const Method m = GetParam();
    const auto make = [m] {
        Integrator it(m, linked_exports(), forced(m), {0.5, 0.0}, 0.0, componentwise(1e-9, 1e-7));
        return it; // returned from a factory
    };
    Integrator reference = make();
    ASSERT_TRUE(reference.advance_to(1.0).ok());
    ASSERT_TRUE(reference.advance_to(4.0).ok());

    std::vector<Integrator> kept;
    kept.push_back(make());
    ASSERT_TRUE(kept[0].advance_to(1.0).ok());
    kept.push_back(make()); // may move kept[0] to a new buffer
    kept.reserve(64);
    Integrator moved = std::move(kept[0]);
    ASSERT_TRUE(moved.advance_to(4.0).ok());
    EXPECT_TRUE(bits_equal(moved.y(), reference.y()));
    EXPECT_EQ(moved.t(), reference.t());
    EXPECT_EQ(moved.statistics().accepted_steps, reference.statistics().accepted_steps);
    kept[0] = std::move(moved); // assigned back into the container
    EXPECT_EQ(kept[0].t(), 4.0);
}

TEST_P(Keeping, RestartFromTEndYAndHContinuesBitForBit) {
    // A run to 4 against one checkpointed at an advance boundary (t = 1) and
    // one checkpointed from the observer in the middle of a step sequence:
    // rebuilt from (t, y, h) with initial_step = h, or reset to them, each
    // reaches the same state to the bit.
    const Method m = GetParam();
    for (const Options& o : {plain(1e-8), componentwise(1e-9, 1e-7)}) {
        Integrator a(m, linked_exports(), forced(m), {0.5, 0.0}, 0.0, o);
        ASSERT_TRUE(a.advance_to(1.0).ok());
        const double t1 = a.t(), h1 = a.h();
        const std::vector<double> y1(a.y().begin(), a.y().end());
        double t_mid = 0.0, h_mid = 0.0;
        std::vector<double> y_mid;
        long observed = 0;
        a.set_observer([&](double t, std::span<const double> y) {
            if (++observed == 7) t_mid = t, h_mid = a.h(), y_mid.assign(y.begin(), y.end());
        });
        ASSERT_TRUE(a.advance_to(4.0).ok());
        ASSERT_GT(a.statistics().rejections, 0) << "the run should include rejections";
        ASSERT_FALSE(y_mid.empty());

        Options from_boundary = o;
        from_boundary.initial_step = h1;
        Integrator b(m, linked_exports(), forced(m), y1, t1, from_boundary);
        ASSERT_TRUE(b.advance_to(4.0).ok());
        EXPECT_TRUE(bits_equal(b.y(), a.y())) << "rebuilt at t = 1";

        Options from_middle = o;
        from_middle.initial_step = h_mid;
        Integrator c(m, linked_exports(), forced(m), y_mid, t_mid, from_middle);
        ASSERT_TRUE(c.advance_to(4.0).ok());
        EXPECT_TRUE(bits_equal(c.y(), a.y())) << "rebuilt at t = " << t_mid;

        // An integrator that has been elsewhere, reset to the checkpoint.
        Integrator d(m, linked_exports(), forced(m), {2.0, -3.0}, -3.0, o);
        ASSERT_TRUE(d.advance_to(-2.0).ok());
        d.reset(t_mid, y_mid, h_mid);
        ASSERT_TRUE(d.advance_to(4.0).ok());
        EXPECT_TRUE(bits_equal(d.y(), a.y())) << "reset to t = " << t_mid;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Keeping, ::testing::ValuesIn(every_method), name_of);

// A ball dropped from height 1 under gravity 9.81 bounces with restitution
// 0.8: each impact is a terminal event, answered by a reset with the
// velocity reversed. The motion is piecewise quadratic, which every method
// integrates exactly up to rounding.
TEST(HostReset, BouncesAfterTerminalEventsWithoutRebuilding) {
    const double g = 9.81, e = 0.8;
    Problem ball = Problem::autonomous(
        2, [g](std::span<const double> y, std::span<double> f) { f[0] = y[1], f[1] = -g; },
        [](std::span<const double>, std::span<double> J) {
            J[0] = 0.0, J[1] = 0.0, J[2] = 1.0, J[3] = 0.0;
        });
    for (const Method m : {Method::srosa, Method::sengl}) {
        Options o = plain(1e-10);
        o.keep_solution = true;
        Integrator it(m, linked_exports(), ball, {1.0, 0.0}, 0.0, o);
        it.add_event({[](double, std::span<const double> y) { return y[0]; }, -1, true});
        // Impact k at t_k; the ball leaves at speed v_k = e^k sqrt(2 g).
        double t_impact = std::sqrt(2.0 / g), v = e * std::sqrt(2.0 * g);
        for (int bounce = 0; bounce < 4; ++bounce) {
            const Result r = it.advance_to(10.0);
            ASSERT_EQ(r.reason, Reason::event) << r.message;
            // The root finder's few ulps and the dense output's rounding.
            EXPECT_NEAR(it.t(), t_impact, 1e-12) << method_name(m) << " bounce " << bounce;
            const std::vector<double> y(it.y().begin(), it.y().end());
            it.reset(it.t(), std::vector<double>{0.0, -e * y[1]});
            EXPECT_FALSE(it.step_interval().has_value());
            t_impact += 2.0 * v / g;
            v *= e;
        }
        EXPECT_EQ(it.event_hits().size(), 4u);
        // The kept solution has the jump: at an impact time it gives the
        // state the integration went on from, just before it the fall.
        const double t1 = it.event_hits()[0].t;
        const std::vector<double> at = it.solution()(t1);
        const std::vector<double> before = it.solution()(std::nextafter(t1, 0.0));
        EXPECT_GT(at[1], 0.0);
        EXPECT_LT(before[1], 0.0);
        EXPECT_NEAR(it.solution()(0.5 * t1)[0], 1.0 - 0.5 * g * 0.25 * t1 * t1, 1e-12);
    }
}

TEST(HostReset, ResetChecksItsArgumentsAndAThrowingEventChangesNothing) {
    Integrator it(Method::sengl, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain(1e-9));
    ASSERT_TRUE(it.advance_to(1.0).ok());
    const std::vector<double> y(it.y().begin(), it.y().end());
    EXPECT_THROW(it.reset(2.0, std::vector<double>{1.0}), std::invalid_argument);
    EXPECT_THROW(it.reset(std::nan(""), y), std::invalid_argument);
    bool armed = false;
    it.add_event({[&](double, std::span<const double> z) {
                      if (armed) throw std::runtime_error("g");
                      return z[0];
                  },
                  0, false});
    armed = true;
    EXPECT_THROW(it.reset(5.0, std::vector<double>{0.0, 1.0}), std::runtime_error);
    EXPECT_EQ(it.t(), 1.0);
    EXPECT_TRUE(bits_equal(it.y(), y));
    EXPECT_TRUE(it.step_interval().has_value());
}

// A reset forgets the last step even when its interpolant was already
// fitted: dense output then has nothing until the next step, in either form.
TEST(HostReset, DenseOutputAfterAResetThrowsEvenOnceFitted) {
    for (const Method m : every_method) {
        SCOPED_TRACE(method_name(m));
        Integrator it(m, linked_exports(), forced(m), {0.5, 0.0}, 0.0, plain(1e-8));
        ASSERT_TRUE(it.advance_to(1.0).ok());
        const Interval last = *it.step_interval();
        const double inside = 0.5 * (last.t0 + last.t1);
        (void)it.dense(inside); // fits the interpolant
        it.reset(it.t(), std::vector<double>{2.0, it.t()});
        EXPECT_FALSE(it.step_interval().has_value());
        EXPECT_THROW((void)it.dense(inside), std::logic_error);
        std::vector<double> out(2);
        EXPECT_THROW(it.dense(inside, out), std::logic_error);
        // The next step serves dense output again, from the new state.
        ASSERT_TRUE(it.advance_to(1.5).ok());
        EXPECT_NO_THROW((void)it.dense(it.t()));
    }
}

// Lowering hmax brings the step carried to the next call within it, so the
// first step after the change, a landing one included, keeps the new bound.
TEST(HostOptions, LoweredHmaxBoundsTheCarriedStep) {
    for (const Method m : every_method) {
        SCOPED_TRACE(method_name(m));
        for (const double direction : {1.0, -1.0}) {
            Integrator it(m, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain(1e-4));
            ASSERT_TRUE(it.advance_to(direction * 3.0).ok());
            ASSERT_GT(std::fabs(it.h()), 0.2) << "a loose run carries a long step";
            Options o = it.options();
            o.hmax = 0.05;
            it.set_options(o);
            EXPECT_LE(std::fabs(it.h()), 0.05);
            EXPECT_EQ(std::signbit(it.h()), direction < 0.0) << "the direction is kept";
            double largest = 0.0;
            double previous = it.t();
            it.set_observer([&](double t, std::span<const double>) {
                largest = std::max(largest, std::fabs(t - previous));
                previous = t;
            });
            // A remainder the old step would have landed on in one step.
            ASSERT_TRUE(it.advance_to(direction * 3.15).ok());
            EXPECT_LE(largest, 0.05 * 1.01) << "hmax, with the landing step's 1% at most";
        }
    }
}

TEST(HostOptions, ChangeBetweenCallsAllOrNothing) {
    Integrator it(Method::srosn, linked_exports(), forced(Method::srosn), {0.5, 0.0}, 0.0, plain(1e-4));
    ASSERT_TRUE(it.advance_to(2.0).ok());
    const long coarse = it.statistics().accepted_steps;

    Options bad = it.options();
    bad.hmax = -1.0;
    EXPECT_THROW(it.set_options(bad), std::invalid_argument);
    EXPECT_EQ(it.options().hmax, std::numeric_limits<double>::infinity());

    Options fine = componentwise(1e-12, 1e-10);
    fine.hmax = 0.05;
    it.set_options(fine);
    ASSERT_TRUE(it.options().tolerances.is_componentwise());
    double largest = 0.0;
    double previous = it.t();
    it.set_observer([&](double t, std::span<const double>) {
        largest = std::max(largest, std::fabs(t - previous));
        previous = t;
    });
    ASSERT_TRUE(it.advance_to(4.0).ok());
    EXPECT_LE(largest, 0.05 * 1.01) << "hmax, with the landing step's 1% at most";
    EXPECT_GE(it.statistics().accepted_steps - coarse, 40) << "at most 0.05 per step over 2";
}

// --- 11. Events users expect ----------------------------------------------

TEST(HostEventsApi, TerminalFromTheNthOccurrenceOn) {
    // cos t = 0 at pi/2 + k pi. Terminal from the third zero on.
    for (const Method m : every_method) {
        Integrator it(m, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain(1e-10));
        Event e{[](double, std::span<const double> y) { return y[0]; }, 0, true};
        e.terminal_after = 3;
        it.add_event(e);
        Result r = it.advance_to(20.0);
        ASSERT_EQ(r.reason, Reason::event) << r.message;
        EXPECT_EQ(it.event_hits().size(), 3u);
        // Dense output error at eps = 1e-10 plus the root finder.
        EXPECT_NEAR(it.t(), 2.5 * pi, 1e-8) << method_name(m);
        r = it.advance_to(20.0); // the fourth zero stops it again
        ASSERT_EQ(r.reason, Reason::event) << r.message;
        EXPECT_NEAR(it.t(), 3.5 * pi, 1e-8);
    }
    Event never{[](double, std::span<const double> y) { return y[0]; }, 0, true};
    never.terminal_after = 0;
    Integrator it(Method::sengl, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain(1e-8));
    EXPECT_THROW(it.add_event(never), std::invalid_argument);
}

TEST(HostEventsApi, DirectionIsThatOfGAsTheIntegrationProceedsAlsoBackwards) {
    // Backwards from 0, cos t first falls through 0 (at -pi/2, as t
    // decreases), then rises (at -3 pi/2).
    for (const Method m : every_method) {
        Integrator it(m, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain(1e-10));
        const auto cos_t = [](double, std::span<const double> y) { return y[0]; };
        it.add_event({cos_t, +1, true});
        it.add_event({cos_t, -1, false});
        const Result r = it.advance_to(-10.0);
        ASSERT_EQ(r.reason, Reason::event) << r.message;
        EXPECT_EQ(r.event, 0u);
        EXPECT_NEAR(it.t(), -1.5 * pi, 1e-8) << method_name(m);
        ASSERT_EQ(it.event_hits().size(), 2u);
        EXPECT_EQ(it.event_hits()[0].index, 1u);
        EXPECT_NEAR(it.event_hits()[0].t, -0.5 * pi, 1e-8);
    }
}

// --- 12, 13. The whole-run solution and dense output -----------------------

class WholeRun : public ::testing::TestWithParam<Method> {};

TEST_P(WholeRun, SolutionAgreesBitForBitWithEachStepsDenseOutput) {
    Options o = plain(1e-9);
    o.keep_solution = true;
    Integrator it(GetParam(), linked_exports(), oscillator(), {1.0, 0.0}, 0.0, o);
    struct Sample {
        double t;
        std::vector<double> y;
    };
    std::vector<Sample> samples;
    std::vector<double> out(2);
    it.set_observer([&](double t, std::span<const double> y) {
        const Interval step = *it.step_interval();
        EXPECT_EQ(step.t1, t);
        EXPECT_TRUE(bits_equal(y, it.dense(t)));
        for (const double theta : {0.0, 0.3, 0.77}) {
            const double ts = step.t0 + theta * (step.t1 - step.t0);
            it.dense(ts, out);
            samples.push_back({ts, out});
        }
    });
    ASSERT_TRUE(it.advance_to(2.0).ok());
    ASSERT_TRUE(it.advance_to(5.0).ok());
    const Solution& s = it.solution();
    EXPECT_EQ(static_cast<long>(s.steps()), it.statistics().accepted_steps);
    EXPECT_EQ(s.t_first(), 0.0);
    EXPECT_EQ(s.t_last(), 5.0);
    for (const Sample& x : samples) {
        EXPECT_TRUE(bits_equal(s(x.t), x.y)) << "t = " << x.t;
    }
    EXPECT_TRUE(bits_equal(s(5.0), it.y()));
    // Global error of a few hundred steps at eps = 1e-9.
    for (const double t : {0.1, 1.234, 3.3, 4.999}) {
        EXPECT_NEAR(s(t)[0], std::cos(t), 1e-7) << t;
    }
    EXPECT_THROW(s(5.0 + 1e-9), std::out_of_range);
    EXPECT_THROW(s(-1e-9), std::out_of_range);
    EXPECT_GE(s.memory_bytes(), s.steps() * (5 * 2 + 3) * sizeof(double));
    // SENGL's interpolant takes f at each step's end; the stiff methods' only
    // at the first step's, whose start is given rather than computed.
    EXPECT_EQ(it.statistics().dense_rhs_evaluations,
              GetParam() == Method::sengl ? it.statistics().accepted_steps : 1);
}

INSTANTIATE_TEST_SUITE_P(Methods, WholeRun, ::testing::ValuesIn(every_method), name_of);

TEST(HostSolution, RewindsAtAResetBackInTimeAndStartsAfreshOnAReversal) {
    Options o = plain(1e-9);
    o.keep_solution = true;
    Integrator it(Method::sengl, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, o);
    ASSERT_TRUE(it.advance_to(3.0).ok());
    EXPECT_FALSE(it.solution().empty());
    EXPECT_TRUE(it.solution().covers(2.5));
    // Back to t = 1 with another state: what lay beyond 1 is superseded.
    it.reset(1.0, std::vector<double>{0.0, 0.0});
    ASSERT_TRUE(it.advance_to(2.0).ok());
    EXPECT_EQ(it.solution().t_last(), 2.0);
    EXPECT_FALSE(it.solution().covers(2.5));
    EXPECT_EQ(it.solution()(1.5)[0], 0.0); // the new state is at rest
    EXPECT_NEAR(it.solution()(0.5)[0], std::cos(0.5), 1e-8);
    // Integrating back again starts the solution afresh.
    ASSERT_TRUE(it.advance_to(1.5).ok());
    EXPECT_EQ(it.solution().t_first(), 2.0);
    EXPECT_EQ(it.solution().t_last(), 1.5);
    EXPECT_FALSE(it.solution().covers(0.5));
}

TEST(HostDense, IntervalAndTheSpanForm) {
    Integrator it(Method::srosa, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain(1e-9));
    EXPECT_FALSE(it.step_interval().has_value());
    std::vector<double> out(2);
    EXPECT_THROW(it.dense(0.0, out), std::logic_error);
    ASSERT_TRUE(it.advance_to(-1.0).ok());
    const Interval step = *it.step_interval();
    EXPECT_EQ(step.t1, -1.0);
    EXPECT_GT(step.t0, step.t1);
    EXPECT_TRUE(step.contains(step.t0) && step.contains(-1.0));
    EXPECT_FALSE(step.contains(std::nextafter(-1.0, -2.0)));
    it.dense(0.5 * (step.t0 + step.t1), out);
    EXPECT_TRUE(bits_equal(out, it.dense(0.5 * (step.t0 + step.t1))));
    std::vector<double> wrong(3);
    EXPECT_THROW(it.dense(-1.0, wrong), std::invalid_argument);
    EXPECT_THROW(it.dense(std::nextafter(-1.0, -2.0), out), std::out_of_range);
}

// --- 14. Statistics that add up, pure relative tolerances ---------------

TEST(HostStatisticsApi, EveryFEvaluationIsCountedOnceAndAttemptsAddUp) {
    // Differences for J and df/dt, an estimated start, dense output at
    // output times: every source of f evaluations at once.
    for (const Method m : every_method) {
        Problem p = forced(m);
        p.jacobian = nullptr;
        p.time_derivative = nullptr;
        long calls = 0;
        const Rhs f = p.f;
        p.f = [&](double t, std::span<const double> y, std::span<double> out) {
            ++calls;
            f(t, y, out);
        };
        Integrator it(m, linked_exports(), p, {0.5, 0.0}, 0.0, plain(1e-7));
        const std::vector<double> times{0.3, 1.7, 3.0};
        ASSERT_TRUE(it.advance_to(times, [](double, std::span<const double>) {}).ok());
        const Statistics& s = it.statistics();
        EXPECT_EQ(s.total_rhs_evaluations, calls);
        EXPECT_EQ(s.total_rhs_evaluations, s.rhs_evaluations + s.fd_rhs_evaluations +
                                               s.dense_rhs_evaluations + s.setup_rhs_evaluations)
            << method_name(m);
        if (m == Method::sengl) {
            EXPECT_GT(s.dense_rhs_evaluations, 0);
        } else {
            EXPECT_LE(s.dense_rhs_evaluations, 1) << "at most the first step's end";
        }
        EXPECT_EQ(s.setup_rhs_evaluations, 2);
        EXPECT_GT(s.rejections, 0);
        EXPECT_EQ(s.attempts, s.rejections + s.accepted_steps + s.discarded_steps);
        if (m == Method::sengl) {
            EXPECT_EQ(s.matrix_inversions, 0);
            EXPECT_EQ(s.fd_rhs_evaluations, 0);
        } else {
            // Three inversions per first attempt, two per halving, three per
            // clamp: the f evaluations over 4.
            EXPECT_EQ(s.matrix_inversions, s.rhs_evaluations / 4);
            EXPECT_EQ(s.matrix_inversions, 3 * s.calls + 2 * s.halvings + 3 * s.clamps);
        }
    }
}

TEST(HostTolerancesApi, PureRelativeControlAndAClearFailureAtAZeroWeight) {
    // y' = -y, y = e^-t > 0: atol = 0 is well defined and gives relative
    // accuracy even where y is tiny.
    for (const Method m : every_method) {
        Integrator it(m, linked_exports(), Problem::autonomous(1, [](std::span<const double> y,
                                                                     std::span<double> f) {
                          f[0] = -y[0];
                      }),
                      {1.0}, 0.0, componentwise(0.0, 1e-8));
        ASSERT_TRUE(it.advance_to(30.0).ok());
        // Relative local errors of 1e-8 over a few hundred steps.
        EXPECT_NEAR(it.y()[0] / std::exp(-30.0), 1.0, 1e-5) << method_name(m);
    }
    Options o;
    o.tolerances = Tolerances::componentwise({0.0, 1e-8}, {1e-6, 1e-6});
    Integrator zero(Method::sengl, linked_exports(), oscillator(), {0.0, 1.0}, 0.0, o);
    const Result r = zero.advance_to(1.0);
    EXPECT_EQ(r.reason, Reason::zero_weight);
    EXPECT_NE(r.message.find("atol[0] + rtol[0] |y[0]| is zero"), std::string::npos) << r.message;
    EXPECT_EQ(zero.t(), 0.0);
    EXPECT_EQ(zero.statistics().calls, 0);
    // Absolute control for that component goes on from the same state.
    o.tolerances = Tolerances::componentwise({1e-8, 1e-8}, {1e-6, 1e-6});
    zero.set_options(o);
    EXPECT_TRUE(zero.advance_to(1.0).ok());
}

// --- 15. SROSA and time ---------------------------------------------------

TEST(HostAutonomous, SrosaRefusesAProblemThatMayDependOnT) {
    Problem timed;
    timed.n = 1;
    timed.f = [](double t, std::span<const double>, std::span<double> f) { f[0] = std::cos(t); };
    try {
        Integrator it(Method::srosa, linked_exports(), timed, {0.0}, 0.0, plain(1e-8));
        FAIL() << "SROSA took an f of t";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("SROSA"), std::string::npos) << e.what();
    }
    // The same f with SROSN, and an autonomous problem with SROSN, whose
    // df/dt is then zero without differences: only the Jacobian's n + 1.
    Integrator n(Method::srosn, linked_exports(), timed, {0.0}, 0.0, plain(1e-8));
    ASSERT_TRUE(n.advance_to(1.0).ok());
    EXPECT_NEAR(n.y()[0], std::sin(1.0), 1e-7);
    Integrator a(Method::srosn, linked_exports(),
                 Problem::autonomous(1, [](std::span<const double> y, std::span<double> f) {
                     f[0] = -y[0];
                 }),
                 {1.0}, 0.0, plain(1e-8));
    ASSERT_TRUE(a.advance_to(1.0).ok());
    EXPECT_EQ(a.statistics().fd_rhs_evaluations, 2 * a.statistics().jacobian_evaluations);
}

// --- BLAS threads ------------------------------------------------------

TEST(HostBlasThreads, SetsTheLoadedBlasOrSaysItHasNoSetting) {
    // This program links the solvers, and so their BLAS, into the global
    // scope: OpenBLAS by default, the reference BLAS under
    // make test-reference-blas.
    const BlasThreads blas;
    if (blas.file().find("openblas") != std::string::npos) {
        EXPECT_EQ(blas.name(), "OpenBLAS");
        ASSERT_TRUE(blas.adjustable()) << blas.describe();
        EXPECT_TRUE(blas.set(3));
        EXPECT_EQ(blas.threads(), 3);
        EXPECT_NE(blas.describe().find("3 threads"), std::string::npos) << blas.describe();
        EXPECT_FALSE(blas.set(0));
        EXPECT_EQ(blas.threads(), 3);
        EXPECT_TRUE(blas.set(blas.initial_threads()));
        EXPECT_EQ(blas.threads(), blas.initial_threads());
    } else if (blas.file().find("/blas/") != std::string::npos) {
        EXPECT_TRUE(blas.name().empty()) << blas.name();
        EXPECT_FALSE(blas.adjustable());
        EXPECT_FALSE(blas.set(2));
        EXPECT_EQ(blas.threads(), 0);
        EXPECT_NE(blas.describe().find("no run-time thread setting"), std::string::npos);
    } else {
        GTEST_SKIP() << "a BLAS this test does not know: " << blas.describe();
    }
    // Through a library loaded at run time the same BLAS is found.
    const LoadedSolvers solvers(KESTREL_LIB_DIR);
    const BlasThreads via(&solvers.stiff_library());
    EXPECT_EQ(via.name(), blas.name());
    EXPECT_EQ(via.file(), blas.file());
}

// One thread below 512 equations; from there on the BLAS's own choice, but
// never more than four threads.
TEST(HostBlasThreads, AutomaticPolicy) {
    EXPECT_EQ(blas_thread_crossover, 512u);
    EXPECT_EQ(blas_thread_cap, 4);
    struct Case {
        std::size_t n;
        int blas_choice; // the BLAS's own count; 0 or less: it cannot tell
        int threads;
    };
    for (const Case& c : {Case{1, 15, 1},     Case{100, 15, 1},   Case{511, 15, 1},
                          Case{511, 1, 1},    Case{512, 15, 4},   Case{512, 4, 4},
                          Case{512, 3, 3},    Case{512, 2, 2},    Case{512, 1, 1},
                          Case{600, 8, 4},    Case{46340, 64, 4}, Case{512, 0, 1},
                          Case{4096, -1, 1},  Case{100, 0, 1}}) {
        EXPECT_EQ(automatic_blas_threads(c.n, c.blas_choice), c.threads)
            << "n = " << c.n << ", the BLAS's own choice " << c.blas_choice;
    }
}

} // namespace
} // namespace kestrel::host
