// The host kit over the real libraries: landing on the end time, statistics
// against known courses of a call, tolerances, dense output, events, refused
// points, finite differences, the starting step and the loader.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kestrel/host.hpp"
#include "kestrel/host/linked.hpp"

namespace kestrel::host {
namespace {

const double pi = std::numbers::pi;

Options plain_options(double eps, double threshold = 1.0) {
    Options o;
    o.tolerances = Tolerances::plain(eps, threshold);
    return o;
}

// The harmonic oscillator y0' = y1, y1' = -y0 from (1, 0): y = (cos t, -sin t).
// Time-independent, so SROSA may serve it.
Problem oscillator() {
    Problem p;
    p.n = 2;
    p.time_independent = true;
    p.f = [](double, std::span<const double> y, std::span<double> f) {
        f[0] = y[1];
        f[1] = -y[0];
    };
    p.jacobian = [](double, std::span<const double>, std::span<double> J) {
        J[0] = 0.0, J[1] = -1.0, J[2] = 1.0, J[3] = 0.0;
    };
    p.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
        ft[0] = ft[1] = 0.0;
    };
    return p;
}

class EveryMethod : public ::testing::TestWithParam<Method> {};

TEST_P(EveryMethod, LandsExactlyOnEachEndTime) {
    Integrator it(GetParam(), linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain_options(1e-9));
    for (const double t_end : {0.1, 0.7, 2.0, 2.0 + 1e-9, -1.0}) {
        const Result r = it.advance_to(t_end);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.reason, Reason::reached);
        EXPECT_EQ(it.t(), t_end) << "exactly, not to rounding";
    }
    // Local errors of about eps relative to |y| = 1 over a few hundred steps.
    EXPECT_NEAR(it.y()[0], std::cos(-1.0), 1e-6);
    EXPECT_NEAR(it.y()[1], -std::sin(-1.0), 1e-6);
}

TEST_P(EveryMethod, KeepsTheProposalFromBeforeTheShortenedLastStep) {
    // f = 0: every attempt passes with err = 0 and the libraries double h,
    // up to hmax = 0.25. The last step to 1.1 is shortened to 0.1, which a
    // library would grow to 0.2; the kit keeps 0.25 for the next interval.
    Problem p;
    p.n = 1;
    p.time_independent = true;
    p.f = [](double, std::span<const double>, std::span<double> f) { f[0] = 0.0; };
    p.jacobian = [](double, std::span<const double>, std::span<double> J) { J[0] = 0.0; };
    p.time_derivative = [](double, std::span<const double>, std::span<double> ft) { ft[0] = 0.0; };
    Options o = plain_options(1e-6);
    o.hmax = 0.25;
    o.initial_step = 0.25;
    Integrator it(GetParam(), linked_exports(), p, {1.0}, 0.0, o);
    ASSERT_TRUE(it.advance_to(1.1).ok());
    EXPECT_EQ(it.t(), 1.1);
    EXPECT_EQ(it.h(), 0.25);
    EXPECT_EQ(it.statistics().accepted_steps, 5);
}

TEST_P(EveryMethod, StepLimitAndNoProgressStopAtTheLastAcceptedState) {
    Options o = plain_options(1e-9);
    o.max_steps = 3;
    o.initial_step = 0.01;
    o.hmax = 0.01;
    Integrator it(GetParam(), linked_exports(), oscillator(), {1.0, 0.0}, 0.0, o);
    const Result r = it.advance_to(1.0);
    EXPECT_EQ(r.reason, Reason::step_limit);
    EXPECT_EQ(it.statistics().accepted_steps, 3);
    EXPECT_NE(r.message.find("t = "), std::string::npos) << r.message;
    EXPECT_NEAR(it.t(), 0.03, 1e-15);

    // At t = 1e20 a step of 1 changes nothing.
    Options far = plain_options(1e-9);
    far.initial_step = 1.0;
    far.hmin = 1e-3;
    Integrator stuck(GetParam(), linked_exports(), oscillator(), {1.0, 0.0}, 1e20, far);
    const Result s = stuck.advance_to(2e20);
    EXPECT_EQ(s.reason, Reason::no_progress);
    EXPECT_EQ(stuck.t(), 1e20);
    EXPECT_NE(s.message.find("h = 1"), std::string::npos) << s.message;
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod,
                         ::testing::Values(Method::srosn, Method::srosa, Method::sengl),
                         [](const auto& info) { return std::string(method_name(info.param)); });

// --- Statistics against hand-built courses --------------------------------

// f is zero except at one stage of step computation c, where it is v[c]: at
// stage 3 of the Rosenbrock step (with J = 0 a step of h adds -2 h v) or at
// stage 1 of an England attempt (err = |h v| / 8). Computation index c counts
// the library's f calls in blocks of 4 (stiff) or 6 (England).
Problem scripted(Method m, std::vector<double> v, double J = 0.0,
                 std::function<double(int)> jacobian_by_call = nullptr) {
    auto calls = std::make_shared<int>(0);
    auto jac_calls = std::make_shared<int>(0);
    const int block = m == Method::sengl ? 6 : 4, stage = m == Method::sengl ? 0 : 2;
    Problem p;
    p.n = 1;
    p.time_independent = true;
    p.f = [=](double, std::span<const double>, std::span<double> f) {
        const int index = (*calls)++;
        const std::size_t c = static_cast<std::size_t>(index / block);
        f[0] = (index % block == stage && c < v.size()) ? v[c] : 0.0;
    };
    p.jacobian = [=](double, std::span<const double>, std::span<double> out) {
        out[0] = jacobian_by_call ? jacobian_by_call((*jac_calls)++) : J;
    };
    p.time_derivative = [](double, std::span<const double>, std::span<double> ft) { ft[0] = 0.0; };
    return p;
}

struct Course {
    const char* name;
    Method method;
    std::vector<double> script;
    double eps, hmin, h;
    std::function<double(int)> jacobian; // by Jacobian call index; null: J = 0
    Reason reason;
    Statistics expected; // the counters compared below
};

Statistics counts(long attempts, long rejections, long halvings, long clamps, long rhs, long jac,
                  long accepted) {
    Statistics s;
    s.attempts = attempts, s.rejections = rejections, s.halvings = halvings, s.clamps = clamps;
    s.rhs_evaluations = rhs, s.jacobian_evaluations = jac, s.accepted_steps = accepted;
    return s;
}

// With h = 1: the stiff script {0, 1, 1} gives err = 2/15 in the first
// attempt and 1/15 after a halving; England's {1} gives err = 1/8, then 0.
const Course courses[] = {
    {"srosn_first_attempt", Method::srosn, {}, 0.1, 1e-3, 1.0, nullptr, Reason::reached,
     counts(1, 0, 0, 0, 12, 2, 1)},
    {"srosn_after_halving", Method::srosn, {0, 1, 1}, 0.1, 1e-3, 1.0, nullptr, Reason::reached,
     counts(2, 1, 1, 0, 20, 3, 1)},
    // eps = 0.05 also rejects the halved attempt's 1/15.
    {"srosn_after_two_halvings", Method::srosn, {0, 1, 1}, 0.05, 1e-3, 1.0, nullptr,
     Reason::reached, counts(3, 2, 2, 0, 28, 4, 1)},
    {"srosn_after_clamp", Method::srosn, {0, 1, 1}, 0.1, 0.5, 1.0, nullptr, Reason::reached,
     counts(2, 1, 0, 1, 24, 3, 1)},
    // Errors 2/15 (h = 1), 1/15 (1/2, the first half step reused as its
    // full step) and 1/30 (the clamp to 1/4, full step afresh), all above
    // eps = 0.01.
    {"srosn_rejected_at_minimum", Method::srosn, {0, 1, 1, 0, 0, 0, 1, 1}, 0.01, 0.25, 1.0,
     nullptr, Reason::minimum_step, counts(3, 3, 1, 1, 32, 4, 0)},
    // W = 1 - hJ: J = 1 is singular at h = 1 (full step), J = 2 at h = 1/2.
    {"srosn_singular_full_step", Method::srosn, {}, 0.1, 1e-3, 1.0, [](int) { return 1.0; },
     Reason::singular_matrix, counts(1, 0, 0, 0, 0, 1, 0)},
    {"srosn_singular_first_half", Method::srosn, {}, 0.1, 1e-3, 1.0, [](int) { return 2.0; },
     Reason::singular_matrix, counts(1, 0, 0, 0, 4, 1, 0)},
    {"srosn_singular_second_half", Method::srosn, {}, 0.1, 1e-3, 1.0,
     [](int k) { return k == 0 ? 0.0 : 2.0; }, Reason::singular_matrix,
     counts(1, 0, 0, 0, 8, 2, 0)},
    // h = 1/2 is rejected (err = 7/90 against eps = 0.01) and clamped up to
    // hmin = 1, whose fresh full step meets W = 1 - 1 * 1 = 0: a clamp that
    // f never sees.
    {"srosa_singular_after_clamp", Method::srosa, {0, 1, 1}, 0.01, 1.0, 0.5,
     [](int k) { return k == 0 ? 1.0 : 0.0; }, Reason::singular_matrix,
     counts(2, 1, 0, 1, 12, 2, 0)},
    {"sengl_first_attempt", Method::sengl, {}, 0.1, 1e-3, 1.0, nullptr, Reason::reached,
     counts(1, 0, 0, 0, 6, 0, 1)},
    {"sengl_after_halving", Method::sengl, {1}, 0.1, 1e-3, 1.0, nullptr, Reason::reached,
     counts(2, 1, 1, 0, 12, 0, 1)},
    {"sengl_after_clamp", Method::sengl, {1}, 0.1, 0.5, 1.0, nullptr, Reason::reached,
     counts(2, 1, 0, 1, 12, 0, 1)},
    // Errors 1/8, 1/16 and 1/32 against eps = 0.01.
    {"sengl_rejected_at_minimum", Method::sengl, {1, 1, 1}, 0.01, 0.25, 1.0, nullptr,
     Reason::minimum_step, counts(3, 3, 1, 1, 18, 0, 0)},
};

class StatisticsCourse : public ::testing::TestWithParam<Course> {};

TEST_P(StatisticsCourse, CountersMatchTheCourseOfTheCall) {
    const Course& c = GetParam();
    Options o = plain_options(c.eps, 1e9);
    o.hmin = c.hmin;
    o.initial_step = c.h;
    o.max_steps = 1;
    Problem p = scripted(c.method, c.script, 0.0, c.jacobian);
    Integrator it(c.method, linked_exports(), p, {0.0}, 0.0, o);
    const Result r = it.advance_to(10.0);
    const Statistics& s = it.statistics();
    const Reason expected_reason = c.reason == Reason::reached ? Reason::step_limit : c.reason;
    EXPECT_EQ(r.reason, expected_reason) << r.message;
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.attempts, c.expected.attempts);
    EXPECT_EQ(s.rejections, c.expected.rejections);
    EXPECT_EQ(s.halvings, c.expected.halvings);
    EXPECT_EQ(s.clamps, c.expected.clamps);
    EXPECT_EQ(s.rhs_evaluations, c.expected.rhs_evaluations);
    EXPECT_EQ(s.accepted_steps, c.expected.accepted_steps);
    EXPECT_EQ(s.jacobian_evaluations, c.expected.jacobian_evaluations);
    EXPECT_EQ(s.time_derivative_evaluations,
              c.method == Method::srosn ? s.jacobian_evaluations : 0);
    EXPECT_EQ(s.failed_minimum_step, c.reason == Reason::minimum_step ? 1 : 0);
    EXPECT_EQ(s.failed_singular, c.reason == Reason::singular_matrix ? 1 : 0);
    if (!r.ok() && r.reason != Reason::step_limit) {
        EXPECT_EQ(it.t(), 0.0);
        EXPECT_EQ(it.y()[0], 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Courses, StatisticsCourse, ::testing::ValuesIn(courses),
                         [](const auto& info) { return std::string(info.param.name); });

// No callback shows the step of a retry: the kit follows the libraries' rule
// for it. The accepted attempt's step must still be the library's to the
// bit, in both directions, or dense output would cover another interval
// than the step: from t = 0 the step is the new t itself.
class AcceptedCourse : public ::testing::TestWithParam<Course> {};

TEST_P(AcceptedCourse, DenseOutputCoversExactlyTheLibrarysStepInBothDirections) {
    const Course& c = GetParam();
    for (const double direction : {1.0, -1.0}) {
        Options o = plain_options(c.eps, 1e9);
        o.hmin = c.hmin;
        o.initial_step = direction * c.h;
        o.max_steps = 1;
        Integrator it(c.method, linked_exports(), scripted(c.method, c.script, 0.0, c.jacobian),
                      {0.0}, 0.0, o);
        ASSERT_EQ(it.advance_to(direction * 10.0).reason, Reason::step_limit);
        EXPECT_EQ(it.statistics().halvings, c.expected.halvings);
        EXPECT_EQ(it.statistics().clamps, c.expected.clamps);
        const double t1 = it.t();
        ASSERT_EQ(t1 > 0.0 ? 1.0 : -1.0, direction);
        EXPECT_NO_THROW(it.dense(t1)) << "direction " << direction;
        EXPECT_THROW(it.dense(std::nextafter(t1, 2.0 * t1)), std::out_of_range)
            << "direction " << direction;
    }
}

std::vector<Course> accepted_courses() {
    std::vector<Course> accepted;
    for (const Course& c : courses) {
        if (c.reason == Reason::reached) accepted.push_back(c);
    }
    return accepted;
}

INSTANTIATE_TEST_SUITE_P(Courses, AcceptedCourse, ::testing::ValuesIn(accepted_courses()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Tolerances, dense output, output, events ------------------------------

TEST(HostTolerances, ComponentwiseToleranceFollowsATinyFastComponent) {
    // Two oscillators: amplitude 1 at frequency 1, amplitude 1e-10 at
    // frequency 20. A relative tolerance per component must resolve the
    // small fast one; the plain max-norm measure, scaled by max |y| = 1,
    // does not see it.
    Problem p;
    p.n = 4;
    p.f = [](double, std::span<const double> y, std::span<double> f) {
        f[0] = y[1], f[1] = -y[0], f[2] = 20.0 * y[3], f[3] = -20.0 * y[2];
    };
    const std::vector<double> y0{1.0, 0.0, 1e-10, 0.0};
    const double t_end = 1.0;
    const auto small_error = [&](Options o) {
        Integrator it(Method::sengl, linked_exports(), p, y0, 0.0, o);
        EXPECT_TRUE(it.advance_to(t_end).ok());
        return std::fabs(it.y()[2] - 1e-10 * std::cos(20.0 * t_end)) / 1e-10;
    };
    Options componentwise;
    componentwise.tolerances = Tolerances::componentwise({1e-22}, {1e-8});
    const double relative_componentwise = small_error(componentwise);
    const double relative_plain = small_error(plain_options(1e-8, 1e-3));
    EXPECT_LT(relative_componentwise, 1e-6); // a hundred times rtol, over ~100 steps
    EXPECT_GT(relative_plain, 1e-5) << "the case must need per-component tolerances";
}

class DenseOrder : public ::testing::TestWithParam<Method> {};

TEST_P(DenseOrder, InterpolationErrorFallsWithTheFifthPower) {
    // y' = -y^2 + cos t, one step of h from t = 0.2; the reference local
    // solution is integrated with many tiny SENGL steps.
    Problem p;
    p.n = 1;
    p.f = [](double t, std::span<const double> y, std::span<double> f) {
        f[0] = -y[0] * y[0] + std::cos(t);
    };
    p.jacobian = [](double, std::span<const double> y, std::span<double> J) { J[0] = -2 * y[0]; };
    p.time_derivative = [](double t, std::span<const double>, std::span<double> ft) {
        ft[0] = -std::sin(t);
    };
    const Method m = GetParam();
    if (m == Method::srosa) {
        p.f = [](double, std::span<const double> y, std::span<double> f) { f[0] = -y[0] * y[0] + 1; };
        p.time_independent = true;
    }
    const auto reference = [&](double t) {
        Options o = plain_options(1e-14, 1e9);
        Integrator fine(Method::sengl, linked_exports(), p, {0.5}, 0.2, o);
        EXPECT_TRUE(fine.advance_to(t).ok());
        return fine.y()[0];
    };
    double previous = 0.0;
    for (const double h : {0.2, 0.1, 0.05}) {
        Options o = plain_options(1e9, 1e9); // every first attempt passes
        o.initial_step = h;
        Integrator it(m, linked_exports(), p, {0.5}, 0.2, o);
        ASSERT_TRUE(it.advance_to(0.2 + h).ok());
        ASSERT_EQ(it.statistics().accepted_steps, 1);
        double error = 0.0;
        for (const double theta : {0.25, 0.6, 0.85}) {
            const double t = 0.2 + theta * h;
            error = std::max(error, std::fabs(it.dense(t)[0] - reference(t)));
        }
        if (previous > 0.0) {
            EXPECT_GT(previous / error, 24.0) << "h = " << h;
        }
        previous = error;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, DenseOrder,
                         ::testing::Values(Method::srosn, Method::srosa, Method::sengl),
                         [](const auto& info) { return std::string(method_name(info.param)); });

class StiffDense : public ::testing::TestWithParam<Method> {};

TEST_P(StiffDense, InterpolatesAStiffComponentAsWellAsTheStepsComputeIt) {
    // Prothero and Robinson's y' = lambda (y - sin t) + cos t with lambda =
    // -1e6, made autonomous with a clock (y1 = t) for SROSA: y2 = sin t sits
    // on its slow manifold, where f amplifies a state's error by h |lambda|.
    // Between step ends the dense output must be about as accurate as the
    // step ends themselves.
    constexpr double lambda = -1e6;
    Problem p;
    p.n = 2;
    p.f = [](double, std::span<const double> y, std::span<double> f) {
        f[0] = 1.0, f[1] = lambda * (y[1] - std::sin(y[0])) + std::cos(y[0]);
    };
    p.jacobian = [](double, std::span<const double> y, std::span<double> J) {
        // column-major
        J[0] = 0.0, J[1] = -lambda * std::cos(y[0]) - std::sin(y[0]), J[2] = 0.0, J[3] = lambda;
    };
    p.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
        ft[0] = ft[1] = 0.0;
    };
    p.time_independent = true;
    Integrator it(GetParam(), linked_exports(), p, {0.0, 0.0}, 0.0, plain_options(1e-6));
    double end_error = 0.0, dense_error = 0.0;
    it.set_observer([&](double t, std::span<const double> y) {
        end_error = std::max(end_error, std::fabs(y[1] - std::sin(t)));
        const Interval step = *it.step_interval();
        for (const double theta : {0.25, 0.5, 0.75}) {
            const double ts = step.t0 + theta * (step.t1 - step.t0);
            dense_error = std::max(dense_error, std::fabs(it.dense(ts)[1] - std::sin(ts)));
        }
    });
    // Forwards with a stop at a terminal event, on from there, then back
    // over part of the way: the first step after the stop and after the
    // reversal takes the step before's interpolant, not its raw nodes.
    it.add_event({[](double, std::span<const double> y) { return y[0] - 2.5; }, 0, true});
    ASSERT_EQ(it.advance_to(10.0).reason, Reason::event);
    for (const double t_end : {10.0, 4.0}) {
        ASSERT_TRUE(it.advance_to(t_end).ok());
        // A fourth-order interpolant of fourth-order states: within a few
        // times the step ends' error (taking the derivatives at the ends made
        // it 4600 times that).
        EXPECT_LT(dense_error, 5.0 * end_error) << "to " << t_end << ", ends' error " << end_error;
    }
    EXPECT_GT(it.statistics().accepted_steps, 100);
}

INSTANTIATE_TEST_SUITE_P(Methods, StiffDense, ::testing::Values(Method::srosn, Method::srosa),
                         [](const auto& info) { return std::string(method_name(info.param)); });

TEST(HostOutput, ObserverAndOutputTimes) {
    Integrator it(Method::srosn, linked_exports(), oscillator(), {1.0, 0.0}, 0.0,
                  plain_options(1e-10));
    long observed = 0;
    double last_t = 0.0;
    it.set_observer([&](double t, std::span<const double>) {
        ++observed;
        EXPECT_GT(t, last_t);
        last_t = t;
    });
    const std::vector<double> times{0.0, 0.3, 1.0, 1.7, 3.0};
    std::vector<double> seen;
    const Result r = it.advance_to(times, [&](double t, std::span<const double> y) {
        seen.push_back(t);
        // Dense output of local error ~eps plus the global error so far.
        EXPECT_NEAR(y[0], std::cos(t), 1e-7) << "t = " << t;
        EXPECT_NEAR(y[1], -std::sin(t), 1e-7) << "t = " << t;
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(seen, times);
    EXPECT_EQ(observed, it.statistics().accepted_steps);
    EXPECT_EQ(last_t, 3.0);
    EXPECT_THROW(it.dense(5.0), std::out_of_range);
}

TEST(HostEvents, TerminalEventStopsAtTheZeroWithDirection) {
    // cos t falls through 0 at pi/2 and rises through it at 3 pi/2.
    for (const Method m : {Method::srosn, Method::sengl}) {
        Integrator it(m, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain_options(1e-10));
        const auto cos_t = [](double, std::span<const double> y) { return y[0]; };
        it.add_event({cos_t, +1, true});  // rising only: 3 pi / 2
        it.add_event({cos_t, -1, false}); // falling, recorded: pi / 2
        const Result r = it.advance_to(10.0);
        ASSERT_EQ(r.reason, Reason::event) << r.message;
        EXPECT_EQ(r.event, 0u);
        // Located on the dense output: its error (~1e-10 at this tolerance)
        // plus the root finder's few ulps.
        EXPECT_NEAR(it.t(), 1.5 * pi, 1e-8) << method_name(m);
        ASSERT_EQ(it.event_hits().size(), 2u);
        EXPECT_EQ(it.event_hits()[0].index, 1u);
        EXPECT_NEAR(it.event_hits()[0].t, 0.5 * pi, 1e-8);
        EXPECT_EQ(it.event_hits()[1].t, it.t());
        // Going on does not trigger again at the same zero.
        const Result next = it.advance_to(2 * pi);
        EXPECT_EQ(next.reason, Reason::reached);
        EXPECT_NEAR(it.y()[0], 1.0, 1e-7);
    }
}

// --- Refused points, finite differences, the starting step -----------------

TEST(HostRefusal, RefusedPointIsRetriedWithASmallerStep) {
    // y' = -y from 1 stays positive, but f refuses y < 0, which the stages
    // of a large first step reach (y + K1/2 = 1 - h/2 < 0 for h = 4).
    Problem p;
    p.n = 1;
    p.time_independent = true;
    p.f = [](double, std::span<const double> y, std::span<double> f) {
        if (y[0] < 0.0) throw DomainError("negative y");
        f[0] = -y[0];
    };
    for (const Method m : {Method::srosa, Method::sengl}) {
        Options o = plain_options(1e-9);
        o.initial_step = 4.0;
        if (m == Method::srosa) {
            p.jacobian = [](double, std::span<const double>, std::span<double> J) { J[0] = -1.0; };
            // One Rosenbrock step multiplies y by R(-h), which tends to -5/8:
            // a long step's midpoint is negative and the second half step
            // hands it to f.
            o.initial_step = 40.0;
        }
        Integrator it(m, linked_exports(), p, {1.0}, 0.0, o);
        const Result r = it.advance_to(50.0);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_GT(it.statistics().refused_points, 0) << method_name(m);
        EXPECT_EQ(it.t(), 50.0);
        EXPECT_NEAR(it.y()[0], std::exp(-50.0), 1e-9);
    }
}

TEST(HostRefusal, PersistentRefusalEndsWithTheCallbackErrorAndStateUnchanged) {
    Problem p = oscillator();
    p.f = [](double t, std::span<const double>, std::span<double>) {
        if (t >= 0.0) throw DomainError("no f here");
    };
    for (const Method m : {Method::srosn, Method::srosa, Method::sengl}) {
        Integrator it(m, linked_exports(), p, {1.0, 0.0}, 0.0, plain_options(1e-8));
        const Result r = it.advance_to(1.0);
        EXPECT_EQ(r.reason, Reason::callback_error) << method_name(m);
        EXPECT_NE(r.message.find("no f here"), std::string::npos) << r.message;
        EXPECT_THROW(r.rethrow(), DomainError);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(it.t()), std::bit_cast<std::uint64_t>(0.0));
        EXPECT_EQ(it.y()[0], 1.0);
        EXPECT_EQ(it.y()[1], 0.0);
        EXPECT_EQ(it.statistics().failed_callback, 1);
    }
}

TEST(HostFiniteDifferences, JacobianAndTimeDerivativeByDifferences) {
    // A stiff non-autonomous problem: Prothero-Robinson with L = -1000 plus a
    // nonlinear coupling. Without the analytic derivatives the result must
    // agree with the analytic run to about the tolerance, and each
    // Jacobian must cost n + 1 f evaluations and each df/dt one more.
    Problem analytic;
    analytic.n = 2;
    analytic.f = [](double t, std::span<const double> y, std::span<double> f) {
        f[0] = -1000.0 * (y[0] - std::sin(t)) + std::cos(t);
        f[1] = -y[1] + y[0] * y[0];
    };
    analytic.jacobian = [](double, std::span<const double> y, std::span<double> J) {
        J[0] = -1000.0, J[1] = 2.0 * y[0], J[2] = 0.0, J[3] = -1.0;
    };
    analytic.time_derivative = [](double t, std::span<const double>, std::span<double> ft) {
        ft[0] = 1000.0 * std::cos(t) - std::sin(t);
        ft[1] = 0.0;
    };
    Problem differences = analytic;
    differences.jacobian = nullptr;
    differences.time_derivative = nullptr;
    Integrator a(Method::srosn, linked_exports(), analytic, {0.0, 1.0}, 0.0, plain_options(1e-7));
    Integrator d(Method::srosn, linked_exports(), differences, {0.0, 1.0}, 0.0, plain_options(1e-7));
    ASSERT_TRUE(a.advance_to(2.0).ok());
    ASSERT_TRUE(d.advance_to(2.0).ok());
    EXPECT_NEAR(d.y()[0], a.y()[0], 1e-6);
    EXPECT_NEAR(d.y()[1], a.y()[1], 1e-6);
    EXPECT_EQ(a.statistics().fd_rhs_evaluations, 0);
    const Statistics& s = d.statistics();
    // (n + 1) for each Jacobian, plus one perturbed-t call per df/dt.
    EXPECT_EQ(s.fd_rhs_evaluations, 3 * s.jacobian_evaluations + s.time_derivative_evaluations);
}

TEST(HostStartingStep, EstimatedWhenNoneIsGiven) {
    for (const Method m : {Method::srosn, Method::sengl}) {
        Integrator it(m, linked_exports(), oscillator(), {1.0, 0.0}, 0.0, plain_options(1e-8));
        ASSERT_TRUE(it.advance_to(1.0).ok());
        EXPECT_EQ(it.statistics().setup_rhs_evaluations, 2);
        // A sensible start needs few rejections on this smooth problem.
        EXPECT_LE(it.statistics().rejections, 3) << method_name(m);
    }
}

// --- Construction and loading ---------------------------------------------

TEST(HostSetup, RejectsInvalidProblems) {
    const auto make = [](Method m, Exports e, std::size_t n, std::vector<double> y, Options o) {
        Problem p = oscillator();
        p.n = n;
        Integrator it(m, e, p, std::move(y), 0.0, std::move(o));
    };
    EXPECT_THROW(make(Method::srosn, Exports{}, 2, {1, 0}, {}), std::invalid_argument);
    EXPECT_THROW(make(Method::sengl, linked_exports(), 0, {}, {}), std::invalid_argument);
    EXPECT_THROW(make(Method::sengl, linked_exports(), 2, {1}, {}), std::invalid_argument);
    EXPECT_THROW(make(Method::srosa, linked_exports(), 46341, std::vector<double>(46341), {}),
                 std::invalid_argument);
    Options bad;
    bad.tolerances = Tolerances::componentwise({1e-6, 1e-6, 1e-6}, {1e-6});
    EXPECT_THROW(make(Method::sengl, linked_exports(), 2, {1, 0}, bad), std::invalid_argument);
    bad.tolerances = Tolerances::componentwise({0.0}, {0.0}); // no weight at all
    EXPECT_THROW(make(Method::sengl, linked_exports(), 2, {1, 0}, bad), std::invalid_argument);
    EXPECT_EQ(work_length(Method::srosn, 10), 660u);
    EXPECT_EQ(work_length(Method::srosa, 10), 640u);
    EXPECT_EQ(work_length(Method::sengl, 10), 70u);
}

TEST(HostLoader, LoadsBothLibrariesByNameAndIntegrates) {
    const LoadedSolvers solvers(KESTREL_LIB_DIR);
    Integrator it(Method::srosa, solvers.exports(), oscillator(), {1.0, 0.0}, 0.0,
                  plain_options(1e-9));
    ASSERT_TRUE(it.advance_to(1.0).ok());
    EXPECT_NEAR(it.y()[0], std::cos(1.0), 1e-7);
    EXPECT_NE(solvers.exports().sengl, nullptr);
}

TEST(HostLoader, ClearMessagesForAMissingFileOrSymbol) {
    try {
        const LoadedSolvers missing("/nonexistent/folder");
        FAIL() << "loaded from a missing folder";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/libkestrel_stiff.so"),
                  std::string::npos)
            << e.what();
    }
    const Library rk(std::string(KESTREL_LIB_DIR) + "/libkestrel_rk.so");
    try {
        bind_stiff(rk);
        FAIL() << "bound SROSN from the explicit library";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("has no symbol 'SROSN'"), std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace kestrel::host
