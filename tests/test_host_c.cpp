// The host kit's C interface over every method: landing on end times,
// per-component tolerances, dense output and output times, events, one step
// at a time, the recorded steps (the observer's, bit for bit), refusal and
// abort codes from each kind of callback, statistics that match the calls
// the callbacks saw, the automatic methods, loading, the BLAS thread policy,
// and bad arguments answered by a code and a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "host_c_support.hpp"

namespace kestrel::test_c {
namespace {

const double pi = std::numbers::pi;

// The comparison is of representations, so it is stricter than == in one way and looser in
// another: +0.0 and -0.0 differ, while two NaNs with the same payload are equal. Tests that claim
// "bit for bit" need this, since == would let a changed sign of zero through.
bool bits_equal(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The parameter is one MethodCase, and GoogleTest builds a new fixture object for each test and
// each method, so counters in user start fresh. Integrators made by make keep a pointer to user;
// they are locals of the test body and so are destroyed before the fixture members they point to.
class EveryMethod : public ::testing::TestWithParam<MethodCase> {
protected:
    SolversHandle solvers = linked_solvers();
    Oscillator user;
    // EXPECT is used rather than ASSERT because the ASSERT macros need a function returning void;
    // on failure an empty handle goes back to the test. Integrators made by two calls in one test
    // would share the counters in user, so tests that need a second integrator give it an
    // Oscillator of its own.
    IntegratorHandle make(bool analytic = true) {
        IntegratorHandle it = make_oscillator(solvers.get(), GetParam(), user, analytic);
        EXPECT_TRUE(it) << kestrel_last_error();
        return it;
    }
};

// One integrator runs through all the targets in turn, so each run starts from where the last one
// ended. The list covers a very short run (from 1.0 to 1.0 + 1e-9) and then a change of direction:
// the last run goes back from just past 1 through the initial time 0 to -0.5.
TEST_P(EveryMethod, LandsExactlyOnEachEndTimeBothWays) {
    IntegratorHandle it = make();
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-9, 1.0), KESTREL_OK);
    for (const double t_end : {0.1, 0.7, 1.0, 1.0 + 1e-9, -0.5}) {
        ASSERT_EQ(kestrel_advance_to(it.get(), t_end), KESTREL_OK) << kestrel_last_error();
        EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_REACHED);
        double t = 0.0;
        const std::vector<double> y = state_of(it.get(), &t);
        // This is plain equality on purpose. A last step computed as t + (t_end - t) may round to
        // a neighbouring double, so the end time has to be stored as given for this to hold.
        EXPECT_EQ(t, t_end) << "exactly, not to rounding";
        // Local errors of about eps over a few hundred steps.
        EXPECT_NEAR(y[0], std::cos(t_end), 1e-6);
        EXPECT_NEAR(y[1], -std::sin(t_end), 1e-6);
    }
    EXPECT_NE(std::string(kestrel_stop_message(it.get())).find("reached"), std::string::npos);
}

TEST_P(EveryMethod, PerComponentTolerancesResolveATinyFastComponent) {
    // Amplitude 1 at frequency 1 beside amplitude 1e-10 at frequency 20: an
    // atol of its own lets the small component be followed; one atol for
    // all, far above it, does not.
    struct Two {
        // Two uncoupled oscillators share one system. The first pair is (cos t, -sin t), as in the
        // other tests; the second pair is 1e-10 times (cos 20t, -sin 20t), since d[2] = 20 y[3]
        // and d[3] = -20 y[2]. The user pointer is unused, so nullptr is passed for it below.
        static int f(int, double, const double* y, double* d, void*) {
            d[0] = y[1], d[1] = -y[0], d[2] = 20.0 * y[3], d[3] = -20.0 * y[2];
            return 0;
        }
        // The autonomous form has no time argument; f ignores its t, so passing 0.0 changes
        // nothing.
        static int fa(int n, const double* y, double* d, void* u) { return f(n, 0.0, y, d, u); }
    };
    const double y0[4] = {1.0, 0.0, 1e-10, 0.0};
    // Runs the whole problem once and returns the error of y[2] at t = 1 as a fraction of its
    // amplitude 1e-10, not of its value there. A lambda that returns a value cannot use ASSERT, so
    // failures inside are reported by EXPECT and the run goes on.
    const auto small_error = [&](bool own_atol) {
        kestrel_integrator* raw = nullptr;
        // The two constructors take callbacks of different signatures, so the method's autonomous
        // flag has to pick both the constructor and the matching right-hand side. No Jacobian is
        // given, which leaves the stiff methods to form it by finite differences.
        const int made = GetParam().autonomous
                             ? kestrel_integrator_new_autonomous(&raw, solvers.get(),
                                                                 GetParam().method, 4, Two::fa,
                                                                 nullptr, nullptr, 0.0, y0)
                             : kestrel_integrator_new(&raw, solvers.get(), GetParam().method, 4,
                                                      Two::f, nullptr, nullptr, nullptr, 0.0, y0);
        EXPECT_EQ(made, KESTREL_OK) << kestrel_last_error();
        // The handle takes ownership as soon as the pointer exists, so the integrator is freed
        // when the lambda returns and the two runs share nothing but the solvers.
        IntegratorHandle it(raw);
        // The shared atol of 1e-8 is a hundred times the full amplitude of the small pair, so an
        // error as large as y[2] itself passes unnoticed. The separate atol of 1e-20 is ten orders
        // of magnitude below that amplitude and leaves rtol in charge of it.
        const double atol_own[4] = {1e-8, 1e-8, 1e-20, 1e-20};
        const double atol_one = 1e-8, rtol = 1e-8;
        // A tolerance vector has either n values or a single one that holds for every component.
        // Here rtol has length 1 in both runs, and only the form of atol changes.
        EXPECT_EQ(own_atol ? kestrel_set_tolerance_vectors(it.get(), atol_own, 4, &rtol, 1)
                           : kestrel_set_tolerance_vectors(it.get(), &atol_one, 1, &rtol, 1),
                  KESTREL_OK)
            << kestrel_last_error();
        EXPECT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK) << kestrel_last_error();
        return std::fabs(state_of(it.get())[2] - 1e-10 * std::cos(20.0)) / 1e-10;
    };
    const double own = small_error(true);
    const double shared = small_error(false);
    EXPECT_LT(own, 1e-5) << "about a hundred steps at rtol 1e-8";
    EXPECT_GT(shared, 10 * own) << "the case must need per-component tolerances";
}

TEST_P(EveryMethod, DenseOutputOverTheLastStepAndOutputTimes) {
    IntegratorHandle it = make();
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-10, 1.0), KESTREL_OK);
    double out[2] = {0.0, 0.0};
    EXPECT_EQ(kestrel_dense(it.get(), 0.0, out), KESTREL_ERROR_STATE) << "no step yet";
    // Both output pointers may be null, since a caller can leave out the end it doesn't want. The
    // missing step is what is answered here, by the state code and not by the null code.
    EXPECT_EQ(kestrel_step_interval(it.get(), nullptr, nullptr), KESTREL_ERROR_STATE);

    ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK) << kestrel_last_error();
    double t0 = 0.0, t1 = 0.0;
    ASSERT_EQ(kestrel_step_interval(it.get(), &t0, &t1), KESTREL_OK);
    // The interval is that of the last accepted step only, not of the whole run, so its right end
    // is the end time exactly and its left end lies somewhere after the start.
    EXPECT_EQ(t1, 1.0);
    EXPECT_LT(t0, t1);
    for (const double theta : {0.1, 0.5, 0.9}) {
        const double t = t0 + theta * (t1 - t0);
        ASSERT_EQ(kestrel_dense(it.get(), t, out), KESTREL_OK) << kestrel_last_error();
        // The interpolant's error within a step of this tolerance plus the
        // global error so far.
        EXPECT_NEAR(out[0], std::cos(t), 1e-7) << "t = " << t;
        EXPECT_NEAR(out[1], -std::sin(t), 1e-7) << "t = " << t;
    }
    // The time 1.5 lies past the last step, which ended at 1.0. The dense output refuses it rather
    // than extrapolating, and the message names the function that was called.
    EXPECT_EQ(kestrel_dense(it.get(), 1.5, out), KESTREL_ERROR_RANGE);
    EXPECT_NE(std::string(kestrel_last_error()).find("kestrel_dense"), std::string::npos);

    // Output times through a caller's buffer, the first at the current t.
    const double times[] = {1.0, 1.3, 2.0, 2.7, 3.0};
    double y_out[2 * 5];
    // Bytes of 0xff make every double a NaN, and a NaN fails EXPECT_NEAR, so an output row that
    // was never written can't pass by accident.
    std::memset(y_out, 0xff, sizeof y_out);
    size_t written = 0;
    // The states are stored row by row, so the state at times[k] starts at y_out[2 * k]. The first
    // time equals the current t = 1.0, which has to be answered without a step beyond it; written
    // must still come out as 5.
    ASSERT_EQ(kestrel_advance_to_times(it.get(), times, 5, y_out, &written), KESTREL_OK)
        << kestrel_last_error();
    ASSERT_EQ(written, 5u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(y_out[2 * k], std::cos(times[k]), 1e-7) << "t = " << times[k];
        EXPECT_NEAR(y_out[2 * k + 1], -std::sin(times[k]), 1e-7) << "t = " << times[k];
    }
    const std::vector<double> y = state_of(it.get());
    // Elements 8 and 9 are row 4, the state at t = 3.0. The comparison is bitwise because the last
    // output must be the state itself and not an interpolated value that merely lies close to it.
    EXPECT_TRUE(bits_equal(y_out[8], y[0]) && bits_equal(y_out[9], y[1]))
        << "the last time is the end state itself";
}

// cos t (= y0) falls through 0 at pi/2 and rises through it at 3 pi/2.
int cos_t(int, double, const double* y, double* value, void* user) {
    if (user != nullptr) ++static_cast<Oscillator*>(user)->event_calls;
    *value = y[0];
    return KESTREL_CALLBACK_OK;
}

TEST_P(EveryMethod, EventsWithDirectionTerminalAndRecorded) {
    IntegratorHandle it = make();
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-10, 1.0), KESTREL_OK);
    // An event has a user pointer of its own, apart from the one given to the integrator. Keeping
    // them separate lets the count below hold the event calls alone.
    Oscillator g_user;
    // The start value 99 is no index that could come back here, so a returned 0 shows that the
    // output was really written.
    size_t rising = 99, falling = 99;
    // Both events watch the same function. From t = 0 the falling zero at pi/2 comes first and is
    // only recorded, as its terminal argument is 0; the rising zero at 3 pi/2, about 4.71, is
    // terminal at its first hit and ends the run long before t = 10.
    ASSERT_EQ(kestrel_add_event(it.get(), cos_t, &g_user, KESTREL_DIRECTION_RISING, 1, &rising),
              KESTREL_OK);
    ASSERT_EQ(kestrel_add_event(it.get(), cos_t, &g_user, KESTREL_DIRECTION_FALLING, 0, &falling),
              KESTREL_OK);
    EXPECT_EQ(rising, 0u);
    EXPECT_EQ(falling, 1u);
    EXPECT_EQ(g_user.event_calls, 2) << "each g at once at the current state";

    ASSERT_EQ(kestrel_advance_to(it.get(), 10.0), KESTREL_OK) << kestrel_last_error();
    int reason = 0;
    size_t event = 99;
    ASSERT_EQ(kestrel_get_stop(it.get(), &reason, &event), KESTREL_OK);
    EXPECT_EQ(reason, KESTREL_STOP_EVENT);
    EXPECT_EQ(event, 0u);
    double t = 0.0;
    const std::vector<double> y = state_of(it.get(), &t);
    // Located on the dense output: its error (~1e-10 at this tolerance)
    // plus the root finder's few ulps.
    EXPECT_NEAR(t, 1.5 * pi, 1e-8);
    // At 3 pi/2 the second component is -sin(3 pi/2) = 1, so this checks that the state was moved
    // to the event along with the time.
    EXPECT_NEAR(y[1], 1.0, 1e-8);

    size_t count = 0;
    ASSERT_EQ(kestrel_event_hit_count(it.get(), &count), KESTREL_OK);
    ASSERT_EQ(count, 2u);
    size_t which = 99;
    double t_hit = 0.0, y_hit[2];
    // Hits are listed in the order they happened, which is not the order in which the events were
    // added. Hit 0 is therefore event 1, the falling zero at pi/2 where y[1] = -1, and hit 1 is
    // event 0.
    ASSERT_EQ(kestrel_event_hit(it.get(), 0, &which, &t_hit, y_hit), KESTREL_OK);
    EXPECT_EQ(which, 1u);
    EXPECT_NEAR(t_hit, 0.5 * pi, 1e-8);
    EXPECT_NEAR(y_hit[1], -1.0, 1e-8);
    ASSERT_EQ(kestrel_event_hit(it.get(), 1, &which, &t_hit, nullptr), KESTREL_OK);
    EXPECT_EQ(which, 0u);
    // A terminal hit and the state the run stopped in share the same time exactly, so a caller may
    // use either. The null pointer in the call above means that the state of the hit is not
    // wanted.
    EXPECT_EQ(t_hit, t);
    EXPECT_EQ(kestrel_event_hit(it.get(), 2, &which, &t_hit, nullptr), KESTREL_ERROR_RANGE);

    // Going on does not stop again at the same zero.
    ASSERT_EQ(kestrel_advance_to(it.get(), 2 * pi), KESTREL_OK) << kestrel_last_error();
    EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_REACHED);
}

TEST_P(EveryMethod, OneStepAtATimeTakesTheStepsOfOneRun) {
    IntegratorHandle stepped = make();
    Oscillator other;
    // The second integrator has its own Oscillator but the same method and the same untouched
    // options, which the bitwise comparison at the end depends on.
    IntegratorHandle whole = make_oscillator(solvers.get(), GetParam(), other);
    ASSERT_TRUE(whole);
    long steps = 0;
    double t = 0.0, last_t = 0.0;
    for (;;) {
        ASSERT_EQ(kestrel_step(stepped.get(), 2.0), KESTREL_OK) << kestrel_last_error();
        ++steps;
        state_of(stepped.get(), &t);
        // Time must move forward on every call, which also rules out a call that succeeds without
        // taking a step. The bound of 10000 further down turns a loop that would never reach the
        // end into a failure.
        ASSERT_GT(t, last_t);
        ASSERT_LE(t, 2.0) << "never past t_end";
        last_t = t;
        const int reason = stop_reason_of(stepped.get());
        if (reason == KESTREL_STOP_REACHED) break;
        ASSERT_EQ(reason, KESTREL_STOP_STEP);
        ASSERT_LT(steps, 10000);
    }
    EXPECT_EQ(t, 2.0);
    // Each call of kestrel_step accepts exactly one step, including the one that lands on the end
    // time and reports REACHED instead of STEP. Rejected attempts inside a call don't enter this
    // count.
    EXPECT_EQ(statistics_of(stepped.get()).accepted_steps, steps);

    ASSERT_EQ(kestrel_advance_to(whole.get(), 2.0), KESTREL_OK);
    // Both integrators were given the same end time 2.0 on every call, so the split into single
    // calls must not influence the step sizes. A step size lost or recomputed between calls would
    // show up here as a differing bit or a differing count.
    const std::vector<double> a = state_of(stepped.get()), b = state_of(whole.get());
    EXPECT_TRUE(bits_equal(a[0], b[0]) && bits_equal(a[1], b[1])) << "the same steps, bit for bit";
    EXPECT_EQ(statistics_of(whole.get()).accepted_steps, steps);
}

TEST_P(EveryMethod, StatisticsMatchTheCallsTheCallbacksSaw) {
    for (const bool analytic : {true, false}) {
        // The counters are cleared before the new integrator is made, so calls made during its
        // creation would be counted as well. Assigning to user keeps its address, which the check
        // of seen_user_data relies on.
        user = Oscillator();
        IntegratorHandle it = make(analytic);
        // The event is never terminal and gets no user pointer. It is there so that event search
        // takes part in the run: cos t passes zero at pi/2, before the last output time 2.0, and
        // any f calls the search needs must appear in the statistics.
        ASSERT_EQ(kestrel_add_event(it.get(), cos_t, nullptr, KESTREL_DIRECTION_ANY, 0, nullptr),
                  KESTREL_OK);
        const double times[] = {0.5, 1.0, 2.0};
        double y_out[6];
        ASSERT_EQ(kestrel_advance_to_times(it.get(), times, 3, y_out, nullptr), KESTREL_OK);
        const kestrel_statistics s = statistics_of(it.get());
        SCOPED_TRACE(analytic ? "analytic derivatives" : "finite differences");
        EXPECT_EQ(user.seen_user_data, &user);
        EXPECT_EQ(s.rhs_evaluations, user.f_calls) << "every f evaluation, whatever for";
        // The four partial counters have to be disjoint and complete. An f evaluation added for a
        // new purpose needs a place in one of them, or this sum falls short of the total the
        // callback saw.
        EXPECT_EQ(s.rhs_evaluations, s.solver_rhs_evaluations + s.fd_rhs_evaluations +
                                         s.dense_rhs_evaluations + s.setup_rhs_evaluations);
        if (GetParam().method == KESTREL_METHOD_SENGL) {
            EXPECT_GT(s.dense_rhs_evaluations, 0) << "output times and event search";
        } else {
            EXPECT_LE(s.dense_rhs_evaluations, 1) << "at most the first step's end";
        }
        EXPECT_EQ(s.setup_rhs_evaluations, 2) << "the starting step estimate";
        // Every attempt either becomes an accepted step or is a rejection, and every rejection is
        // either a halving or a clamp. With 20 accepted steps, 3 halvings and 1 clamp, for
        // instance, there are 4 rejections and 24 attempts.
        EXPECT_EQ(s.attempts, s.accepted_steps + s.rejections);
        EXPECT_EQ(s.rejections, s.halvings + s.clamps);
        EXPECT_GE(s.calls, s.accepted_steps);
        const bool stiff = GetParam().method != KESTREL_METHOD_SENGL;
        if (analytic && stiff) {
            EXPECT_EQ(s.jacobian_evaluations, user.jacobian_calls);
            EXPECT_EQ(s.fd_rhs_evaluations, 0);
        }
        // Without derivative callbacks the stiff methods pay for the Jacobian in f evaluations,
        // which are counted apart from the solver's own. The user's Jacobian counter must stay at
        // zero, as that callback was never handed over.
        if (!analytic && stiff) {
            EXPECT_EQ(user.jacobian_calls, 0);
            EXPECT_GT(s.fd_rhs_evaluations, 0);
        }
        const bool with_dfdt = GetParam().method == KESTREL_METHOD_SROSN;
        // Only SROSN works with df/dt, and it takes one for each Jacobian whether both come from
        // callbacks or from differences. The user's own counter moves only in the analytic pass,
        // which is why the next line has the extra condition.
        EXPECT_EQ(s.time_derivative_evaluations, with_dfdt ? s.jacobian_evaluations : 0);
        EXPECT_EQ(user.time_derivative_calls, analytic && with_dfdt ? s.jacobian_evaluations : 0);
        if (!stiff) {
            EXPECT_EQ(s.jacobian_evaluations, 0);
        }
        EXPECT_EQ(s.refused_points, 0);
    }
}

// y' = -y from 1 stays positive, but f refuses y < 0, which the stages of a
// long first step reach (for England y + K1/2 = 1 - h/2 < 0 at h = 4; one
// Rosenbrock step multiplies y by about -5/8 for long steps, so at h = 40
// the midpoint is negative and the second half step hands it to f).
struct Decay {
    // This count is compared with the statistic refused_points, so each refusal must be reported
    // once, and f must be the only callback that refuses.
    long refusals = 0;
    static int f(int, double, const double* y, double* d, void* u) {
        // The comma expression first counts the refusal and then returns the refusal code. On this
        // path d is left unwritten, so the integrator must not use it.
        if (y[0] < 0.0) return ++static_cast<Decay*>(u)->refusals, KESTREL_CALLBACK_REFUSE;
        d[0] = -y[0];
        return KESTREL_CALLBACK_OK;
    }
    static int fa(int n, const double* y, double* d, void* u) { return f(n, 0.0, y, d, u); }
    // The Jacobian of -y is the single entry -1. The comma again does two things in one return: it
    // stores the entry and then yields 0, the code for success.
    static int jac(int, double, const double*, double* J, void*) { return J[0] = -1.0, 0; }
    static int jaca(int n, const double* y, double* J, void* u) { return jac(n, 0.0, y, J, u); }
};

TEST_P(EveryMethod, RefusedPointsAreRetriedSmaller) {
    Decay decay;
    const double y0[1] = {1.0};
    kestrel_integrator* raw = nullptr;
    ASSERT_EQ(GetParam().autonomous
                  ? kestrel_integrator_new_autonomous(&raw, solvers.get(), GetParam().method, 1,
                                                      Decay::fa, Decay::jaca, &decay, 0.0, y0)
                  : kestrel_integrator_new(&raw, solvers.get(), GetParam().method, 1, Decay::f,
                                           Decay::jac, nullptr, &decay, 0.0, y0),
              KESTREL_OK);
    IntegratorHandle it(raw);
    const bool stiff = GetParam().method != KESTREL_METHOD_SENGL;
    // The first step is made long on purpose so that it hands f a negative value. With h = 4 the
    // explicit method's second stage is at 1 - 4/2 = -1; the stiff methods damp long steps and
    // need h = 40 to get below zero.
    ASSERT_EQ(kestrel_set_initial_step(it.get(), stiff ? 40.0 : 4.0), KESTREL_OK);
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-9, 1.0), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 50.0), KESTREL_OK) << kestrel_last_error();
    const kestrel_statistics s = statistics_of(it.get());
    // This guards the test itself: if no point had been refused, the comparison after it would
    // hold trivially as 0 = 0.
    EXPECT_GT(decay.refusals, 0);
    EXPECT_EQ(s.refused_points, decay.refusals);
    // Three inversions of I - hJ for each call's first attempt, two for a
    // halved retry (its full step is the first half step before it), three
    // after a clamp.
    EXPECT_EQ(s.matrix_inversions, stiff ? 3 * s.calls + 2 * s.halvings + 3 * s.clamps : 0);
    double t = 0.0;
    const std::vector<double> y = state_of(it.get(), &t);
    EXPECT_EQ(t, 50.0);
    // The exact value exp(-50) is about 2e-22, far below the tolerance, so this in effect asks
    // that the solution has decayed to within 1e-9 of zero and has not been spoilt by the refused
    // first steps.
    EXPECT_NEAR(y[0], std::exp(-50.0), 1e-9);
}

TEST_P(EveryMethod, PersistentRefusalStopsWithStateUnchanged) {
    IntegratorHandle it = make();
    // The field is set after make, so the integrator is created while f still accepts its points
    // and the refusals begin with the run.
    user.refuse_from = 0.0;
    EXPECT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_ERROR_STOPPED);
    EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_REFUSED);
    const std::string message = kestrel_stop_message(it.get());
    EXPECT_NE(message.find("f refused the point"), std::string::npos) << message;
    // For a run that stopped, the stop message and the last error carry the same text, so a host
    // may show either one.
    EXPECT_EQ(std::string(kestrel_last_error()), message);
    double t = 1.0;
    const std::vector<double> y = state_of(it.get(), &t);
    // The time is compared by bits and must be the +0.0 it started from. No step was accepted, and
    // the failed attempts must leave neither a moved time nor a changed state behind.
    EXPECT_TRUE(bits_equal(t, 0.0));
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], 0.0);
    EXPECT_EQ(statistics_of(it.get()).failed_callback, 1);
}

// The state at the observed step ends, and the dense output in between.
struct StepRecord {
    // The observer calls back into the integrator through this pointer, so it has to be set before
    // the run starts. All the vectors below have one entry per step, at matching indices.
    kestrel_integrator* it = nullptr;
    std::vector<double> t0, t1, t_mid;
    std::vector<std::vector<double>> y_end, y_mid, dense_start, dense_end;
};

// Runs inside the integrator's callback, where reading the last step and its dense output is
// allowed. It samples each step at both ends and at one inner point, to be compared after the run.
int record_step(int n, double t, const double* y, void* u) {
    auto& r = *static_cast<StepRecord*>(u);
    double t0 = 0.0, t1 = 0.0;
    // The last step must already be the one being observed, so its end has to equal t. Returning
    // -1 ends the run, which makes the mismatch visible as a failed kestrel_advance_to in the
    // test.
    if (kestrel_step_interval(r.it, &t0, &t1) != KESTREL_OK || t1 != t) return -1;
    std::vector<double> mid(static_cast<size_t>(n)), start(mid), end(mid);
    // The point at 3/8 of the step is off centre, so an interpolant with its ends swapped would
    // give a different value, as it might not at the midpoint.
    const double t_mid = t0 + 0.375 * (t1 - t0);
    if (kestrel_dense(r.it, t_mid, mid.data()) != KESTREL_OK ||
        kestrel_dense(r.it, t0, start.data()) != KESTREL_OK ||
        kestrel_dense(r.it, t1, end.data()) != KESTREL_OK) {
        return -1;
    }
    r.t0.push_back(t0);
    r.t1.push_back(t1);
    r.t_mid.push_back(t_mid);
    r.y_end.emplace_back(y, y + n);
    r.y_mid.push_back(mid);
    r.dense_start.push_back(start);
    r.dense_end.push_back(end);
    return KESTREL_CALLBACK_OK;
}

// Vectors of different length count as different before any element is read, so a record that is
// too short or too long fails instead of being compared over its common part.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!bits_equal(a[i], b[i])) return false;
    }
    return true;
}

TEST_P(EveryMethod, DenseOutputEndsAreTheStatesAndTheSolutionRepeatsIt) {
    IntegratorHandle it = make();
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-8, 1.0), KESTREL_OK);
    StepRecord r;
    r.it = it.get();
    ASSERT_EQ(kestrel_set_observer(it.get(), record_step, &r), KESTREL_OK);
    ASSERT_EQ(kestrel_keep_solution(it.get(), 1), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 3.0), KESTREL_OK) << kestrel_last_error();
    // More than five steps make sure that the joins between steps are tested, and that the first
    // entries read below exist.
    ASSERT_GT(r.t1.size(), 5u);
    // Each step's dense output starts at the previous step's end state and
    // ends at its own, exactly, also on the step that lands on t_end.
    EXPECT_EQ(r.t1.back(), 3.0);
    // The first step has no predecessor, so its start is compared with the initial state (1, 0)
    // directly; the loop then ties every later start to the end of the step before it.
    EXPECT_TRUE(bits_equal(r.dense_start[0][0], 1.0) && bits_equal(r.dense_start[0][1], 0.0));
    for (size_t k = 0; k < r.t1.size(); ++k) {
        EXPECT_TRUE(same_bits(r.dense_end[k], r.y_end[k])) << "step " << k;
        if (k > 0) {
            EXPECT_EQ(r.t0[k], r.t1[k - 1]);
            EXPECT_TRUE(same_bits(r.dense_start[k], r.y_end[k - 1])) << "step " << k;
        }
    }
    // The kept solution gives the same values, bit for bit, after the run.
    double first = 0.0, last = 0.0;
    ASSERT_EQ(kestrel_solution_interval(it.get(), &first, &last), KESTREL_OK);
    EXPECT_EQ(first, 0.0);
    EXPECT_EQ(last, 3.0);
    std::vector<double> y(2);
    for (size_t k = 0; k < r.t1.size(); ++k) {
        // The times come from every step of the run, so the kept solution has to find the right
        // step each time. The values to match were computed by kestrel_dense while that step was
        // still the last one.
        ASSERT_EQ(kestrel_solution(it.get(), r.t_mid[k], y.data()), KESTREL_OK);
        EXPECT_TRUE(same_bits(y, r.y_mid[k])) << "step " << k;
    }
    EXPECT_EQ(kestrel_solution(it.get(), 3.5, y.data()), KESTREL_ERROR_RANGE);
    // Kept no more: later steps add nothing.
    ASSERT_EQ(kestrel_keep_solution(it.get(), 0), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 4.0), KESTREL_OK);
    // The run went on to 4.0, but the kept solution still ends at 3.0: switching it off stops the
    // growth and does not discard what was kept. The null pointer leaves out the start of the
    // interval.
    ASSERT_EQ(kestrel_solution_interval(it.get(), nullptr, &last), KESTREL_OK);
    EXPECT_EQ(last, 3.0);

    Oscillator o;
    IntegratorHandle none = make_oscillator(solvers.get(), GetParam(), o);
    ASSERT_EQ(kestrel_advance_to(none.get(), 1.0), KESTREL_OK);
    // An integrator that never kept its solution answers with the state code, not the range code,
    // although 0.5 lies inside its run. The message points the caller to the function to call
    // beforehand.
    EXPECT_EQ(kestrel_solution(none.get(), 0.5, y.data()), KESTREL_ERROR_STATE);
    EXPECT_NE(std::string(kestrel_last_error()).find("kestrel_keep_solution"), std::string::npos);
}

// What the observer saw, in the record's layout; it ends the run at the
// step given by abort_at (counted from 1; 0: never).
struct Observed {
    // The states are stored one after another, n values per step, so with n = 2 step k occupies
    // y[2k] and y[2k + 1]. This is the layout kestrel_recorded_steps writes, which lets the two be
    // compared as whole vectors.
    std::vector<double> t, y;
    size_t abort_at = 0;
    static int observe(int n, double t, const double* y, void* u) {
        auto& o = *static_cast<Observed*>(u);
        o.t.push_back(t);
        o.y.insert(o.y.end(), y, y + n);
        // The size is read after the new time has been added, so it is the number of this call
        // counted from 1. It can't be 0 here, which is why abort_at = 0 never ends a run.
        return o.t.size() == o.abort_at ? KESTREL_CALLBACK_ABORT : KESTREL_CALLBACK_OK;
    }
};

// Each case drives an integrator in its own way while the test does the checking. The driver
// returns void, so ASSERT may be used in it, but a failed one leaves only the driver and not the
// test around it.
struct RecordCase {
    const char* name;
    std::function<void(kestrel_integrator*, Observed&)> drive; // runs with the record on
};

TEST_P(EveryMethod, RecordedStepsAreTheObservedOnesBitForBit) {
    const RecordCase cases[] = {
        {"one run", [](kestrel_integrator* it, Observed&) {
             EXPECT_EQ(kestrel_advance_to(it, 3.0), KESTREL_OK) << kestrel_last_error();
         }},
        {"runs both ways", [](kestrel_integrator* it, Observed&) {
             EXPECT_EQ(kestrel_advance_to(it, 1.0), KESTREL_OK);
             // This run goes backwards from 1.0, so recorded times need not increase; the record
             // is a list in order of acceptance and not a sorted one.
             EXPECT_EQ(kestrel_advance_to(it, -0.5), KESTREL_OK);
         }},
        {"output times", [](kestrel_integrator* it, Observed&) {
             const double times[] = {0.25, 0.5, 2.0};
             double y_out[6];
             EXPECT_EQ(kestrel_advance_to_times(it, times, 3, y_out, nullptr), KESTREL_OK);
         }},
        {"one step at a time", [](kestrel_integrator* it, Observed&) {
             // The loop relies on a new integrator not reporting REACHED before its first step. It
             // ends when a step lands on 2.0, and the bound on k keeps a failure from looping for
             // ever.
             for (int k = 0; k < 10000 && stop_reason_of(it) != KESTREL_STOP_REACHED; ++k) {
                 ASSERT_EQ(kestrel_step(it, 2.0), KESTREL_OK);
             }
         }},
        {"a terminal event, a reset and on", [](kestrel_integrator* it, Observed&) {
             // The falling zero at pi/2 stops the run, the velocity is reversed, and the second
             // run goes on to 3.0. The record must carry on across the reset, and the reset itself
             // must add no entry, since the observer isn't called for it.
             ASSERT_EQ(kestrel_add_event(it, cos_t, nullptr, KESTREL_DIRECTION_FALLING, 1, nullptr),
                       KESTREL_OK);
             ASSERT_EQ(kestrel_advance_to(it, 3.0), KESTREL_OK);
             ASSERT_EQ(stop_reason_of(it), KESTREL_STOP_EVENT);
             double t = 0.0;
             std::vector<double> y = state_of(it, &t);
             y[1] = -y[1];
             ASSERT_EQ(kestrel_reset(it, t, y.data(), 0.0), KESTREL_OK);
             ASSERT_EQ(kestrel_advance_to(it, 3.0), KESTREL_OK);
         }},
        {"the observer ends the run", [](kestrel_integrator* it, Observed& o) {
             // Four is the smallest number that passes the later check for more than 3 recorded
             // steps.
             o.abort_at = 4; // that step stands, and so it is recorded
             EXPECT_EQ(kestrel_advance_to(it, 3.0), KESTREL_ERROR_STOPPED);
             EXPECT_EQ(stop_reason_of(it), KESTREL_STOP_ABORTED);
         }},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        user = Oscillator();
        IntegratorHandle it = make();
        ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-9, 1.0), KESTREL_OK);
        Observed seen;
        ASSERT_EQ(kestrel_set_observer(it.get(), Observed::observe, &seen), KESTREL_OK);
        // Recording is switched on before the driver runs, together with the observer, so neither
        // of them can miss a step that the other has seen.
        ASSERT_EQ(kestrel_record_steps(it.get(), 1), KESTREL_OK);
        c.drive(it.get(), seen);
        size_t count = 99;
        ASSERT_EQ(kestrel_recorded_step_count(it.get(), &count), KESTREL_OK);
        ASSERT_GT(count, 3u);
        EXPECT_EQ(count, seen.t.size());
        EXPECT_EQ(static_cast<int64_t>(count), statistics_of(it.get()).accepted_steps);
        // Room for more than the record: only the record is written.
        std::vector<double> t(count + 1, -7.0), y(2 * (count + 1), -7.0);
        ASSERT_EQ(kestrel_recorded_steps(it.get(), t.data(), y.data(), count + 1), KESTREL_OK);
        // The extra slot still holds its filler -7.0, so the call wrote as many steps as were
        // recorded and not as many as the capacity allowed. The filler is then cut off before the
        // comparison.
        EXPECT_EQ(t.back(), -7.0);
        t.pop_back();
        y.resize(2 * count);
        EXPECT_TRUE(same_bits(t, seen.t));
        EXPECT_TRUE(same_bits(y, seen.y));
        double t_now = 0.0;
        const std::vector<double> y_now = state_of(it.get(), &t_now);
        EXPECT_TRUE(bits_equal(t[count - 1], t_now)) << "the last record is the state";
        EXPECT_TRUE(same_bits({y[2 * count - 2], y[2 * count - 1]}, y_now));
    }
}

// The output pointers point into vectors of the test, so those must not be resized once the table
// has been built. Refilling them with std::fill between cases keeps their storage in place.
struct RecordCopy {
    const char* name;
    double* t_out;
    double* y_out;
    size_t capacity; // in steps; SIZE_MAX: the count recorded
    int code;
    const char* message_part;
};

TEST(HostCRecord, ACopyFitsItsBuffersOrWritesNothingAndTheRecordSwitches) {
    const SolversHandle solvers = linked_solvers();
    Oscillator o;
    IntegratorHandle it = make_oscillator(solvers.get(), every_method[0], o);
    size_t count = 99;
    ASSERT_EQ(kestrel_recorded_step_count(it.get(), &count), KESTREL_OK);
    EXPECT_EQ(count, 0u) << "nothing before a record starts";
    ASSERT_EQ(kestrel_record_steps(it.get(), 1), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK);
    ASSERT_EQ(kestrel_recorded_step_count(it.get(), &count), KESTREL_OK);
    // With at least three steps, the case that is one step short still asks for a capacity above
    // zero, so it differs from the case with no room at all.
    ASSERT_GT(count, 2u);
    // A full copy serves as the reference for the cases below. Allowing a null pointer for either
    // buffer then means that the other one must still receive exactly these values.
    std::vector<double> t_all(count), y_all(2 * count);
    ASSERT_EQ(kestrel_recorded_steps(it.get(), t_all.data(), y_all.data(), count), KESTREL_OK);

    std::vector<double> t(count, -7.0), y(2 * count, -7.0);
    const RecordCopy copies[] = {
        {"one step short", t.data(), y.data(), count - 1, KESTREL_ERROR_ARGUMENT,
         "is below the"},
        {"no room", t.data(), y.data(), 0, KESTREL_ERROR_ARGUMENT, "capacity 0"},
        {"no buffers", nullptr, nullptr, SIZE_MAX, KESTREL_ERROR_NULL, "both NULL"},
        {"the times alone", t.data(), nullptr, SIZE_MAX, KESTREL_OK, ""},
        {"the states alone", nullptr, y.data(), SIZE_MAX, KESTREL_OK, ""},
    };
    for (const RecordCopy& c : copies) {
        SCOPED_TRACE(c.name);
        std::fill(t.begin(), t.end(), -7.0);
        std::fill(y.begin(), y.end(), -7.0);
        const size_t capacity = c.capacity == SIZE_MAX ? count : c.capacity;
        EXPECT_EQ(kestrel_recorded_steps(it.get(), c.t_out, c.y_out, capacity), c.code);
        // A buffer should hold data only if the call succeeded and that buffer was passed. In all
        // other cases it must still be filled with -7.0, so a copy that doesn't fit may not leave
        // a part of the record behind.
        const bool t_written = c.code == KESTREL_OK && c.t_out != nullptr;
        const bool y_written = c.code == KESTREL_OK && c.y_out != nullptr;
        EXPECT_TRUE(same_bits(t, t_written ? t_all : std::vector<double>(count, -7.0)));
        EXPECT_TRUE(same_bits(y, y_written ? y_all : std::vector<double>(2 * count, -7.0)));
        if (c.code != KESTREL_OK) {
            const std::string message = kestrel_last_error();
            // Calling rfind with position 0 can match only at the very beginning, so this is a
            // test for a prefix: the message opens with the name of the function.
            EXPECT_EQ(message.rfind("kestrel_recorded_steps: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
            if (c.code == KESTREL_ERROR_ARGUMENT) {
                EXPECT_NE(message.find(std::to_string(count) + " steps recorded"), std::string::npos)
                    << message;
            }
        }
    }

    // Stopped, the record stays as it is; started again, it begins afresh.
    ASSERT_EQ(kestrel_record_steps(it.get(), 0), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 2.0), KESTREL_OK);
    size_t now = 0;
    ASSERT_EQ(kestrel_recorded_step_count(it.get(), &now), KESTREL_OK);
    EXPECT_EQ(now, count);
    // Starting a record empties it at once, before any step has been taken. The single step after
    // it then has to be entry 0, with a time beyond the 2.0 at which the unrecorded run ended.
    ASSERT_EQ(kestrel_record_steps(it.get(), 1), KESTREL_OK);
    ASSERT_EQ(kestrel_recorded_step_count(it.get(), &now), KESTREL_OK);
    EXPECT_EQ(now, 0u);
    ASSERT_EQ(kestrel_step(it.get(), 3.0), KESTREL_OK);
    double t_one = 0.0;
    ASSERT_EQ(kestrel_recorded_step_count(it.get(), &now), KESTREL_OK);
    ASSERT_EQ(now, 1u);
    ASSERT_EQ(kestrel_recorded_steps(it.get(), &t_one, nullptr, 1), KESTREL_OK);
    double t_state = 0.0;
    state_of(it.get(), &t_state);
    EXPECT_EQ(t_one, t_state);
    EXPECT_GT(t_one, 2.0);
}

TEST_P(EveryMethod, ResetAfterATerminalEventAndRestartFromACheckpoint) {
    // A bounce: at each falling zero of y0 the velocity y1 is reversed.
    IntegratorHandle it = make();
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-10, 1.0), KESTREL_OK);
    ASSERT_EQ(kestrel_add_event(it.get(), cos_t, nullptr, KESTREL_DIRECTION_FALLING, 1, nullptr),
              KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 3.0), KESTREL_OK);
    ASSERT_EQ(stop_reason_of(it.get()), KESTREL_STOP_EVENT);
    double t = 0.0;
    std::vector<double> y = state_of(it.get(), &t);
    EXPECT_NEAR(t, pi / 2, 1e-8);
    // The state at the event is about (0, -1) and becomes (0, 1). From there y0 = sin(t - pi/2) =
    // cos(pi - t), which at t = 3 is about 0.99.
    y[1] = -y[1];
    ASSERT_EQ(kestrel_reset(it.get(), t, y.data(), 0.0), KESTREL_OK) << kestrel_last_error();
    // A reset clears the stop reason and the last step, since they belong to a state that no
    // longer holds. The event stays registered and its past hits stay in the list, as the count at
    // the end of this part shows.
    EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_NONE);
    double out[2];
    EXPECT_EQ(kestrel_dense(it.get(), t, out), KESTREL_ERROR_STATE) << "the last step is forgotten";
    EXPECT_EQ(kestrel_step_interval(it.get(), nullptr, nullptr), KESTREL_ERROR_STATE);
    // Reflected, y0 = cos(pi - t) rises again, with no falling zero before 3.
    ASSERT_EQ(kestrel_advance_to(it.get(), 3.0), KESTREL_OK) << kestrel_last_error();
    EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_REACHED);
    y = state_of(it.get(), &t);
    EXPECT_NEAR(y[0], std::cos(pi - 3.0), 1e-7);
    size_t hits = 0;
    ASSERT_EQ(kestrel_event_hit_count(it.get(), &hits), KESTREL_OK);
    EXPECT_EQ(hits, 1u) << "hits are kept across the reset";

    // A checkpoint (t, y, h), restored into another integrator, continues
    // bit for bit as the original does.
    Oscillator o1, o2;
    IntegratorHandle a = make_oscillator(solvers.get(), GetParam(), o1);
    IntegratorHandle b = make_oscillator(solvers.get(), GetParam(), o2);
    ASSERT_EQ(kestrel_advance_to(a.get(), 1.0), KESTREL_OK);
    double h = 0.0;
    // The step size h belongs to the checkpoint as much as t and y do. Without it the restored run
    // would choose its first step anew, and its later steps would not match those of the original
    // bit for bit.
    const std::vector<double> y_saved = state_of(a.get(), &t, &h);
    // The second integrator is first moved to 0.3, so the reset has to overwrite a used state.
    // Anything left over from that run would make the final states differ.
    ASSERT_EQ(kestrel_advance_to(b.get(), 0.3), KESTREL_OK);
    ASSERT_EQ(kestrel_reset(b.get(), t, y_saved.data(), h), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(a.get(), 4.0), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(b.get(), 4.0), KESTREL_OK);
    EXPECT_TRUE(same_bits(state_of(a.get()), state_of(b.get())));
}

struct StepSizes {
    // The start value 0 for t_last matches the time at which the oscillator starts, so the first
    // step is measured correctly. The absolute value below makes the measure hold for backward
    // steps too.
    double t_last = 0.0, largest = 0.0;
    static int observe(int, double t, const double*, void* u) {
        auto& s = *static_cast<StepSizes*>(u);
        s.largest = std::fmax(s.largest, std::fabs(t - s.t_last));
        s.t_last = t;
        return KESTREL_CALLBACK_OK;
    }
};

TEST_P(EveryMethod, OptionsChangeBetweenRuns) {
    IntegratorHandle it = make();
    StepSizes sizes;
    ASSERT_EQ(kestrel_set_observer(it.get(), StepSizes::observe, &sizes), KESTREL_OK);
    // The upper bound of 0.125 means at least 8 steps from 0 to 1, even though the tolerance of
    // 1e-4 set next is loose.
    ASSERT_EQ(kestrel_set_step_bounds(it.get(), 0.0, 0.125), KESTREL_OK);
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-4, 1.0), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK);
    EXPECT_LE(sizes.largest, 0.125);
    const int64_t coarse = statistics_of(it.get()).accepted_steps;
    ASSERT_EQ(kestrel_set_tolerances(it.get(), 1e-11, 1e-11), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 2.0), KESTREL_OK);
    // The statistics run on over the integrator's whole life, so the steps of the second run are a
    // difference. The step bound from before still holds in this run; only the tolerances have
    // changed.
    const int64_t fine = statistics_of(it.get()).accepted_steps - coarse;
    EXPECT_GT(fine, 4 * coarse) << "a tighter tolerance takes more steps";

    ASSERT_EQ(kestrel_set_max_steps(it.get(), 5), KESTREL_OK);
    EXPECT_EQ(kestrel_advance_to(it.get(), 3.0), KESTREL_ERROR_STOPPED);
    EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_STEP_LIMIT);
    // The limit counts the steps of one run and not the total. The five steps taken before the
    // stop stand, though the call returns an error, so a later call continues from there with five
    // more.
    EXPECT_EQ(statistics_of(it.get()).accepted_steps, coarse + fine + 5);
    EXPECT_NE(std::string(kestrel_last_error()).find("step limit of 5"), std::string::npos);

    // A bad value changes nothing: the runs go on as set before.
    EXPECT_EQ(kestrel_set_step_bounds(it.get(), 0.1, 0.01), KESTREL_ERROR_ARGUMENT);
    EXPECT_EQ(kestrel_set_max_steps(it.get(), -2), KESTREL_ERROR_ARGUMENT);
    EXPECT_EQ(kestrel_advance_to(it.get(), 3.0), KESTREL_ERROR_STOPPED);
    // The rejected bounds and the rejected limit left the old limit of 5 in force, so this run
    // again stops after five steps, which makes ten in all since the limit was set.
    EXPECT_EQ(statistics_of(it.get()).accepted_steps, coarse + fine + 10);
}

TEST_P(EveryMethod, TerminalFromTheNthZeroOn) {
    // y0 = cos t is zero at pi/2 + k pi.
    IntegratorHandle it = make();
    ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-10, 1.0), KESTREL_OK);
    // The terminal argument is a count: the zeros at pi/2 and 3 pi/2 are only recorded, and the
    // third, at 5 pi/2 or about 7.85, ends the run. Both directions count, as the event has none
    // of its own.
    ASSERT_EQ(kestrel_add_event(it.get(), cos_t, nullptr, KESTREL_DIRECTION_ANY, 3, nullptr),
              KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 20.0), KESTREL_OK);
    EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_EVENT);
    double t = 0.0;
    state_of(it.get(), &t);
    EXPECT_NEAR(t, 2.5 * pi, 1e-8);
    size_t hits = 0;
    kestrel_event_hit_count(it.get(), &hits);
    EXPECT_EQ(hits, 3u);
    // The count of zeros carries over from the first run, so the fourth zero at 7 pi/2, about
    // 11.0, stops this one at once instead of starting a new count of three.
    ASSERT_EQ(kestrel_advance_to(it.get(), 20.0), KESTREL_OK);
    state_of(it.get(), &t);
    EXPECT_NEAR(t, 3.5 * pi, 1e-8) << "every zero from the third on";
}

TEST_P(EveryMethod, PureRelativeControlStopsAtAZeroComponent) {
    IntegratorHandle it = make();
    // A zero atol alone is a valid setting and is accepted here. The trouble comes from the state:
    // y[1] starts at 0, so atol + rtol * |y[1]| is 0 and there is nothing to weigh its error
    // against. The run stops and names the component.
    ASSERT_EQ(kestrel_set_tolerances(it.get(), 0.0, 1e-6), KESTREL_OK) << kestrel_last_error();
    EXPECT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_ERROR_STOPPED);
    EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_ZERO_WEIGHT);
    EXPECT_NE(std::string(kestrel_stop_message(it.get())).find("y[1] = 0"), std::string::npos)
        << kestrel_stop_message(it.get());
    // With both tolerances zero no component could ever have a weight, so this is refused when it
    // is set and not only during a run.
    EXPECT_EQ(kestrel_set_tolerances(it.get(), 0.0, 0.0), KESTREL_ERROR_ARGUMENT);
}

// The method's name becomes the suffix of each test's name. GoogleTest requires these to be unique
// and made of letters, digits and underscores, so a name added to every_method has to keep to
// that.
INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, ::testing::ValuesIn(every_method),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Abort codes from every kind of callback ---------------------------

struct AbortCase {
    // The flags leave out pairs that can't occur: SENGL never asks for a Jacobian, and of the
    // methods only SROSN asks for df/dt, so an abort from there would never happen.
    const char* name;
    const char* who; // as the message names it
    bool stiff_only;
    bool srosn_only;
};

struct AbortUser {
    // The aborting callbacks hand this inner object on to the plain oscillator callbacks, which
    // expect an Oscillator as their user data and not an AbortUser.
    Oscillator osc;
    int which = 0;            // 0 f, 1 Jacobian, 2 df/dt, 3 event, 4 observer
    bool has_aborted = false; // the callback has asked to end the run
    long calls = 0;           // calls of the aborting kind
    long calls_after_abort = 0; // calls of any callback since then
};

// Counts a call; true when this callback is the one to end the run now.
bool ends_run(AbortUser& a, int which, double t) {
    if (a.has_aborted) ++a.calls_after_abort;
    if (a.which != which) return false;
    ++a.calls;
    if (t < 0.5) return false;
    a.has_aborted = true;
    return true;
}
// The autonomous callbacks see y = (cos t, -sin t), so t = asin(-y1) before pi/2.
double t_of(const double* y) { return std::asin(std::fmax(-1.0, std::fmin(1.0, -y[1]))); }

int abort_f(int n, double t, const double* y, double* d, void* u) {
    auto& a = *static_cast<AbortUser*>(u);
    if (ends_run(a, 0, t)) return KESTREL_CALLBACK_ABORT;
    return oscillator_f(n, t, y, d, &a.osc);
}
int abort_f_autonomous(int n, const double* y, double* d, void* u) {
    auto& a = *static_cast<AbortUser*>(u);
    if (ends_run(a, 0, t_of(y))) return KESTREL_CALLBACK_ABORT;
    return oscillator_f_autonomous(n, y, d, &a.osc);
}
int abort_jacobian(int n, double t, const double* y, double* J, void* u) {
    auto& a = *static_cast<AbortUser*>(u);
    // The time is taken from y and not from t, because the autonomous wrapper below passes 0.0 for
    // t and would otherwise never reach 0.5. The code -7 shows that any negative value aborts and
    // that the message repeats it.
    if (ends_run(a, 1, t_of(y))) return -7;
    return oscillator_jacobian(n, t, y, J, &a.osc);
}
int abort_jacobian_autonomous(int n, const double* y, double* J, void* u) {
    return abort_jacobian(n, 0.0, y, J, u);
}
int abort_time_derivative(int n, double t, const double* y, double* ft, void* u) {
    auto& a = *static_cast<AbortUser*>(u);
    if (ends_run(a, 2, t)) return KESTREL_CALLBACK_ABORT;
    return oscillator_time_derivative(n, t, y, ft, &a.osc);
}
int abort_event(int, double t, const double* y, double* value, void* u) {
    auto& a = *static_cast<AbortUser*>(u);
    *value = y[0];
    return ends_run(a, 3, t) ? KESTREL_CALLBACK_ABORT : KESTREL_CALLBACK_OK;
}
int abort_observer(int, double t, const double*, void* u) {
    // Any nonzero value from an observer ends the run, even the refusal code.
    return ends_run(*static_cast<AbortUser*>(u), 4, t) ? KESTREL_CALLBACK_REFUSE
                                                       : KESTREL_CALLBACK_OK;
}

TEST(HostCAbort, EveryKindOfCallbackEndsTheRunAtOnce) {
    // The position in this table is the number stored in AbortUser::which, so the order must match
    // the numbers that the callbacks pass to ends_run.
    const AbortCase cases[] = {
        {"f", "f returned -1", false, false},
        {"jacobian", "the Jacobian returned -7", true, false},
        {"time_derivative", "df/dt returned -1", true, true},
        {"event", "event 0's function returned -1", false, false},
        {"observer", "the observer returned 1", false, false},
    };
    const SolversHandle solvers = linked_solvers();
    for (const MethodCase& m : every_method) {
        for (int which = 0; which < 5; ++which) {
            const AbortCase& c = cases[which];
            if (c.stiff_only && m.method == KESTREL_METHOD_SENGL) continue;
            if (c.srosn_only && m.method != KESTREL_METHOD_SROSN) continue;
            SCOPED_TRACE(std::string(m.name) + ", abort from " + c.name);
            AbortUser u;
            u.which = which;
            const double y0[2] = {1.0, 0.0};
            kestrel_integrator* raw = nullptr;
            // All callbacks are the aborting kind in every case, and which alone decides which of
            // them acts. The others go on counting calls, which is how a call after the abort from
            // any of them is noticed.
            ASSERT_EQ(m.autonomous ? kestrel_integrator_new_autonomous(
                                         &raw, solvers.get(), m.method, 2, abort_f_autonomous,
                                         abort_jacobian_autonomous, &u, 0.0, y0)
                                   : kestrel_integrator_new(&raw, solvers.get(), m.method, 2,
                                                            abort_f, abort_jacobian,
                                                            abort_time_derivative, &u, 0.0, y0),
                      KESTREL_OK);
            IntegratorHandle it(raw);
            ASSERT_EQ(kestrel_set_max_steps(it.get(), 100000), KESTREL_OK);
            ASSERT_EQ(kestrel_add_event(it.get(), abort_event, &u, 0, 0, nullptr), KESTREL_OK);
            ASSERT_EQ(kestrel_set_observer(it.get(), abort_observer, &u), KESTREL_OK);

            EXPECT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_ERROR_STOPPED);
            EXPECT_EQ(stop_reason_of(it.get()), KESTREL_STOP_ABORTED);
            const std::string message = kestrel_stop_message(it.get());
            EXPECT_NE(message.find(c.who), std::string::npos) << message;
            EXPECT_EQ(u.calls_after_abort, 0) << "no callback is called after the abort";
            EXPECT_TRUE(u.has_aborted);
            double t = 0.0;
            state_of(it.get(), &t);
            // Steps accepted before the abort stand, so the time has left 0, but the end time was
            // not reached.
            EXPECT_GT(t, 0.0);
            EXPECT_LT(t, 1.0);
            // The integrator goes on once the callback does.
            u.which = -1;
            u.has_aborted = false;
            const long f_calls = u.osc.f_calls;
            EXPECT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK) << kestrel_last_error();
            EXPECT_GT(u.osc.f_calls, f_calls);
            state_of(it.get(), &t);
            EXPECT_EQ(t, 1.0);
        }
    }
}

// --- Choosing the method, loading, re-entry ----------------------------

TEST(HostCMethods, AutomaticChoiceByStiffnessHint) {
    const SolversHandle solvers = linked_solvers();
    Oscillator o;
    // The stiff hint depends on the problem: it gives SROSA for an autonomous one and SROSN
    // otherwise. The nonstiff hint gives SENGL for both. The last case shows that a method asked
    // for by name is kept, even where the hint would have chosen SROSA.
    struct Case {
        int method;
        bool autonomous;
        int resolved;
    } cases[] = {
        {KESTREL_METHOD_STIFF, true, KESTREL_METHOD_SROSA},
        {KESTREL_METHOD_STIFF, false, KESTREL_METHOD_SROSN},
        {KESTREL_METHOD_NONSTIFF, true, KESTREL_METHOD_SENGL},
        {KESTREL_METHOD_NONSTIFF, false, KESTREL_METHOD_SENGL},
        {KESTREL_METHOD_SROSN, true, KESTREL_METHOD_SROSN},
    };
    for (const Case& c : cases) {
        const MethodCase m{"case", c.method, c.autonomous};
        const IntegratorHandle it = make_oscillator(solvers.get(), m, o);
        ASSERT_TRUE(it) << kestrel_last_error();
        int resolved = 0;
        ASSERT_EQ(kestrel_get_method(it.get(), &resolved), KESTREL_OK);
        EXPECT_EQ(resolved, c.resolved) << kestrel_method_name(c.method);
        ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK);
    }
    // SROSA hands f no time, so only an autonomous problem may have it.
    const MethodCase srosa_with_t{"SROSA", KESTREL_METHOD_SROSA, false};
    EXPECT_FALSE(make_oscillator(solvers.get(), srosa_with_t, o));
    EXPECT_NE(std::string(kestrel_last_error()).find("autonomous"), std::string::npos);
}

TEST(HostCLoading, FromAFolderFromFilesAndHeldByIntegrators) {
    kestrel_solvers* loaded = nullptr;
    ASSERT_EQ(kestrel_solvers_load(&loaded, KESTREL_LIB_DIR), KESTREL_OK) << kestrel_last_error();
    Oscillator o;
    IntegratorHandle it = make_oscillator(loaded, every_method[0], o);
    ASSERT_TRUE(it);
    // The raw pointer is freed by hand here, while the integrator is still in use, so it must not
    // be put in a handle as well. The run below would call into unloaded code if the integrator
    // did not keep the libraries open.
    kestrel_solvers_free(loaded); // the integrator still holds the libraries
    ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK) << kestrel_last_error();

    kestrel_solvers* rk_only = nullptr;
    // A null path leaves out the stiff library, so this object can offer the explicit method only.
    // The hint STIFF is then answered as unavailable, which is a valid answer with an OK code and
    // not an error.
    ASSERT_EQ(kestrel_solvers_load_files(&rk_only, nullptr,
                                         KESTREL_LIB_DIR "/libkestrel_rk.so"),
              KESTREL_OK)
        << kestrel_last_error();
    const SolversHandle rk(rk_only);
    int available = -1;
    ASSERT_EQ(kestrel_solvers_have(rk.get(), KESTREL_METHOD_SENGL, &available), KESTREL_OK);
    EXPECT_EQ(available, 1);
    ASSERT_EQ(kestrel_solvers_have(rk.get(), KESTREL_METHOD_STIFF, &available), KESTREL_OK);
    EXPECT_EQ(available, 0);
    EXPECT_FALSE(make_oscillator(rk.get(), every_method[0], o));
    EXPECT_NE(std::string(kestrel_last_error()).find("no SROSN export"), std::string::npos);

    // The pointer starts as a value that is neither null nor valid and is never dereferenced. It
    // shows that a failed load sets the output to null, so a caller can't go on with what was
    // there before.
    kestrel_solvers* none = reinterpret_cast<kestrel_solvers*>(1);
    EXPECT_EQ(kestrel_solvers_load(&none, "/nonexistent-kestrel-folder"), KESTREL_ERROR_LOAD);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(std::string(kestrel_last_error()).find("/nonexistent-kestrel-folder/libkestrel_stiff.so"),
              std::string::npos)
        << kestrel_last_error();
}

TEST(HostCBlasThreads, SetAndReadBackOrUnavailableWithTheReason) {
    kestrel_solvers* raw = nullptr;
    ASSERT_EQ(kestrel_solvers_load(&raw, KESTREL_LIB_DIR), KESTREL_OK) << kestrel_last_error();
    const SolversHandle loaded(raw);
    int initial = -1;
    char description[128];
    ASSERT_EQ(kestrel_get_blas_threads(loaded.get(), &initial, description, sizeof description),
              KESTREL_OK);
    EXPECT_GT(std::strlen(description), 0u);
    // The BLAS chosen for this process: a threaded OpenBLAS or BLIS can be
    // set (the tests start it on one thread); the reference BLAS cannot.
    const int code = kestrel_set_blas_threads(loaded.get(), 2);
    int now = -1;
    if (code == KESTREL_OK) {
        ASSERT_EQ(kestrel_get_blas_threads(loaded.get(), &now, nullptr, 0), KESTREL_OK);
        EXPECT_EQ(now, 2) << description;
        // Zero hands the choice back to the BLAS, so the count returns to the one read at the
        // start of the test.
        ASSERT_EQ(kestrel_set_blas_threads(loaded.get(), 0), KESTREL_OK) << "back to its own";
        ASSERT_EQ(kestrel_get_blas_threads(loaded.get(), &now, nullptr, 0), KESTREL_OK);
        EXPECT_EQ(now, initial);
    } else {
        EXPECT_EQ(code, KESTREL_ERROR_UNAVAILABLE);
        EXPECT_NE(std::string(kestrel_last_error()).find("cannot be set"), std::string::npos)
            << kestrel_last_error();
    }
    // A negative count is a bad argument whether or not this BLAS allows its threads to be set, so
    // the check has to come before the question of availability.
    EXPECT_EQ(kestrel_set_blas_threads(loaded.get(), -1), KESTREL_ERROR_ARGUMENT);
    char tiny[4];
    // Four bytes hold three characters and the terminating NUL. A description that is too long is
    // cut and the call still succeeds.
    ASSERT_EQ(kestrel_get_blas_threads(loaded.get(), &now, tiny, sizeof tiny), KESTREL_OK);
    EXPECT_EQ(std::strlen(tiny), 3u) << "cut to the buffer with its NUL";
}

TEST(HostCBlasThreads, ThePolicyTakesOneThreadForSmallSystemsAndAtMostFour) {
    const SolversHandle solvers = linked_solvers();
    const int crossover = kestrel_blas_policy_crossover();
    EXPECT_EQ(crossover, 512) << "the crossover measured in BENCHMARKS.md, \"BLAS threads\"";
    // The BLAS's own choice: its count now, as nothing here has set it.
    int own = 0;
    ASSERT_EQ(kestrel_get_blas_threads(solvers.get(), &own, nullptr, 0), KESTREL_OK);
    // For large systems the BLAS's own count is used, but never more than four: a count of 2 stays
    // 2, and 16 becomes 4. The cases below step over the crossover, with 511 still on one thread
    // and 512 the first size to get this larger count.
    const int large = std::clamp(own, 1, 4);
    const struct {
        int n;
        int threads;
    } cases[] = {{1, 1}, {3, 1}, {crossover - 1, 1}, {crossover, large}, {100000, large}};
    for (const auto& c : cases) {
        int threads = -1;
        ASSERT_EQ(kestrel_blas_policy_threads(solvers.get(), c.n, &threads), KESTREL_OK);
        EXPECT_EQ(threads, c.threads) << "n = " << c.n << ", the BLAS's own " << own;
    }
    int threads = -1;
    EXPECT_EQ(kestrel_blas_policy_threads(solvers.get(), 0, &threads), KESTREL_ERROR_ARGUMENT);
    EXPECT_NE(std::string(kestrel_last_error()).find("n must be at least 1, not 0"),
              std::string::npos)
        << kestrel_last_error();
    // After the refused size the output must still hold its start value, so a caller who ignores
    // the code doesn't pick up a made-up thread count.
    EXPECT_EQ(threads, -1);
    EXPECT_EQ(kestrel_blas_policy_threads(solvers.get(), 5, nullptr), KESTREL_ERROR_NULL);
}

struct Reentry {
    // The observer reaches the integrator through this pointer, set before the run. The remaining
    // fields carry its findings out, since the checks are made only after the run has ended.
    kestrel_integrator* it = nullptr;
    int advance_code = -1;
    int record_code = -1;
    size_t recorded = 0;
    bool state_agrees = true;
    long calls = 0;
};

int reentering_observer(int, double t, const double* y, void* u) {
    auto& r = *static_cast<Reentry*>(u);
    ++r.calls;
    // Running from inside a callback would re-enter an integrator that is in the middle of a step,
    // and stopping the record would change what is being written. Both must be refused with the
    // state code, while reading the count and the state is allowed.
    r.advance_code = kestrel_advance_to(r.it, 5.0);
    r.record_code = kestrel_record_steps(r.it, 0);
    kestrel_recorded_step_count(r.it, &r.recorded);
    double t_state = 0.0, y_state[2];
    kestrel_get_state(r.it, &t_state, y_state, nullptr);
    r.state_agrees = r.state_agrees && t_state == t && y_state[0] == y[0] && y_state[1] == y[1];
    kestrel_integrator_free(r.it); // ignored inside a callback
    return KESTREL_CALLBACK_OK;
}

TEST(HostCReentry, ACallbackReadsTheStateButCannotRunOrFreeTheIntegrator) {
    const SolversHandle solvers = linked_solvers();
    Oscillator o;
    IntegratorHandle it = make_oscillator(solvers.get(), every_method[2], o);
    Reentry r;
    r.it = it.get();
    ASSERT_EQ(kestrel_set_observer(it.get(), reentering_observer, &r), KESTREL_OK);
    ASSERT_EQ(kestrel_record_steps(it.get(), 1), KESTREL_OK);
    ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK) << kestrel_last_error();
    EXPECT_GT(r.calls, 0);
    EXPECT_EQ(r.advance_code, KESTREL_ERROR_STATE);
    EXPECT_EQ(r.record_code, KESTREL_ERROR_STATE);
    // The count read in the last call equals the number of calls, so a step is already in the
    // record when the observer sees it. It also shows that the refused call to stop recording had
    // no effect.
    EXPECT_EQ(r.recorded, static_cast<size_t>(r.calls)) << "read inside, still recording";
    EXPECT_TRUE(r.state_agrees);
}

TEST(HostCVersion, LibraryAgreesWithTheHeader) {
    // The macros come from the header this test was compiled with and the functions from the
    // library it runs with, so a mismatch between the two shows up here.
    EXPECT_EQ(kestrel_version(), KESTREL_VERSION);
    EXPECT_EQ(kestrel_host_abi_version(), KESTREL_HOST_ABI_VERSION);
    EXPECT_EQ(std::string(kestrel_version_string()),
              std::to_string(KESTREL_VERSION_MAJOR) + "." + std::to_string(KESTREL_VERSION_MINOR) +
                  "." + std::to_string(KESTREL_VERSION_PATCH));
    EXPECT_STREQ(kestrel_error_name(KESTREL_ERROR_STOPPED), "stopped");
    EXPECT_STREQ(kestrel_stop_reason_name(KESTREL_STOP_EVENT), "event");
    EXPECT_STREQ(kestrel_method_name(KESTREL_METHOD_SENGL), "SENGL");
    // A code outside the known range still gives a printable string and not a null pointer, so a
    // host can put the result into a message unchecked.
    EXPECT_STREQ(kestrel_error_name(12345), "unknown");
}

TEST(HostCStatistics, ASmallerSizeCopiesOnlyThatPrefix) {
    const SolversHandle solvers = linked_solvers();
    Oscillator o;
    IntegratorHandle it = make_oscillator(solvers.get(), every_method[0], o);
    ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK);
    kestrel_statistics s;
    std::memset(&s, 0xab, sizeof s);
    // The offset of attempts is used as the size, so the copy has to end just before that field.
    // This is what lets a host built with a shorter version of the struct pass its own size and
    // not be overwritten.
    const size_t prefix = offsetof(kestrel_statistics, attempts);
    ASSERT_EQ(kestrel_get_statistics(it.get(), &s, prefix), KESTREL_OK);
    EXPECT_EQ(s.calls, statistics_of(it.get()).calls);
    EXPECT_EQ(s.accepted_steps, statistics_of(it.get()).accepted_steps);
    // This integer is filled with the same byte pattern as the struct, which gives the value that
    // attempts must still have if it was not touched.
    int64_t untouched;
    std::memset(&untouched, 0xab, sizeof untouched);
    EXPECT_EQ(s.attempts, untouched);
    // A size larger than the library's own struct is refused, since the library has no values for
    // the bytes beyond its end.
    EXPECT_EQ(kestrel_get_statistics(it.get(), &s, sizeof s + 8), KESTREL_ERROR_ARGUMENT);
}

// --- Bad arguments: a code and a message naming the cause, never a crash --

struct BadCall {
    const char* name;
    // The call gets a working integrator and the solvers, and uses the one it needs. Everything
    // else about the call is valid, so the code and the message can only come from the one bad
    // argument.
    std::function<int(kestrel_integrator*, const kestrel_solvers*)> call;
    int code;
    const char* message_part;
};

int plain_f(int, double, const double* y, double* d, void*) {
    d[0] = -y[0];
    return 0;
}

TEST(HostCArguments, EachBadArgumentGivesItsCodeAndMessageAndChangesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double y1[1] = {1.0};
    const double two[2] = {1e-6, 1e-6};
    // The NaN is in the second place, so a check that looks only at the first value of a vector
    // would let it through.
    const double nan_vector[2] = {1e-6, nan};
    // The constructor cases write to this variable by reference. It is set to null before each
    // case, and must still be null afterwards, as a failed constructor may not hand out an
    // integrator.
    kestrel_integrator* out = nullptr;
    const BadCall calls[] = {
        {"new without out", [&](auto, auto s) { return kestrel_integrator_new(nullptr, s, 1, 1, plain_f, nullptr, nullptr, nullptr, 0.0, y1); }, KESTREL_ERROR_NULL, "integrator is NULL"},
        {"new without solvers", [&](auto, auto) { return kestrel_integrator_new(&out, nullptr, 1, 1, plain_f, nullptr, nullptr, nullptr, 0.0, y1); }, KESTREL_ERROR_NULL, "solvers is NULL"},
        {"new without f", [&](auto, auto s) { return kestrel_integrator_new(&out, s, 1, 1, nullptr, nullptr, nullptr, nullptr, 0.0, y1); }, KESTREL_ERROR_NULL, "f is NULL"},
        {"new without y0", [&](auto, auto s) { return kestrel_integrator_new(&out, s, 1, 1, plain_f, nullptr, nullptr, nullptr, 0.0, nullptr); }, KESTREL_ERROR_NULL, "y0 is NULL"},
        {"n = 0", [&](auto, auto s) { return kestrel_integrator_new(&out, s, 1, 0, plain_f, nullptr, nullptr, nullptr, 0.0, y1); }, KESTREL_ERROR_ARGUMENT, "n must be at least 1"},
        {"n = -3", [&](auto, auto s) { return kestrel_integrator_new(&out, s, 3, -3, plain_f, nullptr, nullptr, nullptr, 0.0, y1); }, KESTREL_ERROR_ARGUMENT, "n must be at least 1"},
        {"n too large", [&](auto, auto s) { return kestrel_integrator_new(&out, s, 1, KESTREL_STIFF_MAX_EQUATIONS + 1, plain_f, nullptr, nullptr, nullptr, 0.0, y1); }, KESTREL_ERROR_ARGUMENT, "size"},
        {"unknown method", [&](auto, auto s) { return kestrel_integrator_new(&out, s, 77, 1, plain_f, nullptr, nullptr, nullptr, 0.0, y1); }, KESTREL_ERROR_ARGUMENT, "unknown method 77"},
        {"t0 NaN", [&](auto, auto s) { return kestrel_integrator_new(&out, s, 3, 1, plain_f, nullptr, nullptr, nullptr, nan, y1); }, KESTREL_ERROR_ARGUMENT, "t0"},
        {"NULL integrator", [&](auto, auto) { return kestrel_advance_to(nullptr, 1.0); }, KESTREL_ERROR_NULL, "kestrel_advance_to: integrator is NULL"},
        {"atol NaN", [&](auto it, auto) { return kestrel_set_tolerances(it, nan, 1e-6); }, KESTREL_ERROR_ARGUMENT, "atol"},
        {"rtol NaN", [&](auto it, auto) { return kestrel_set_tolerances(it, 1e-6, nan); }, KESTREL_ERROR_ARGUMENT, "rtol"},
        {"atol negative", [&](auto it, auto) { return kestrel_set_tolerances(it, -1e-6, 1e-6); }, KESTREL_ERROR_ARGUMENT, "atol"},
        {"tolerance vector NaN", [&](auto it, auto) { return kestrel_set_tolerance_vectors(it, nan_vector, 2, two, 2); }, KESTREL_ERROR_ARGUMENT, "atol"},
        {"tolerance vector of 3 for n = 2", [&](auto it, auto) { return kestrel_set_tolerance_vectors(it, two, 3, two, 2); }, KESTREL_ERROR_ARGUMENT, "1 or n = 2 values, not 3"},
        {"tolerance vector of 0", [&](auto it, auto) { return kestrel_set_tolerance_vectors(it, two, 2, two, 0); }, KESTREL_ERROR_ARGUMENT, "not 0"},
        {"tolerance vector NULL", [&](auto it, auto) { return kestrel_set_tolerance_vectors(it, nullptr, 2, two, 2); }, KESTREL_ERROR_NULL, "atol is NULL"},
        {"eps NaN", [&](auto it, auto) { return kestrel_set_plain_tolerance(it, nan, 1.0); }, KESTREL_ERROR_ARGUMENT, "eps"},
        {"eps negative", [&](auto it, auto) { return kestrel_set_plain_tolerance(it, -1e-6, 1.0); }, KESTREL_ERROR_ARGUMENT, "eps"},
        {"threshold NaN", [&](auto it, auto) { return kestrel_set_plain_tolerance(it, 1e-6, nan); }, KESTREL_ERROR_ARGUMENT, "threshold"},
        {"initial step infinite", [&](auto it, auto) { return kestrel_set_initial_step(it, inf); }, KESTREL_ERROR_ARGUMENT, "initial_step"},
        {"hmin above hmax", [&](auto it, auto) { return kestrel_set_step_bounds(it, 1.0, 0.5); }, KESTREL_ERROR_ARGUMENT, "hmin"},
        {"hmax NaN", [&](auto it, auto) { return kestrel_set_step_bounds(it, 0.0, nan); }, KESTREL_ERROR_ARGUMENT, "hmax"},
        {"hmin negative", [&](auto it, auto) { return kestrel_set_step_bounds(it, -1.0, 1.0); }, KESTREL_ERROR_ARGUMENT, "hmin"},
        {"step limit 0", [&](auto it, auto) { return kestrel_set_max_steps(it, 0); }, KESTREL_ERROR_ARGUMENT, "max_steps"},
        {"event tolerance NaN", [&](auto it, auto) { return kestrel_set_event_tolerance(it, nan); }, KESTREL_ERROR_ARGUMENT, "event_tolerance"},
        {"event without g", [&](auto it, auto) { return kestrel_add_event(it, nullptr, nullptr, 0, 0, nullptr); }, KESTREL_ERROR_NULL, "g is NULL"},
        {"event direction 2", [&](auto it, auto) { return kestrel_add_event(it, cos_t, nullptr, 2, 0, nullptr); }, KESTREL_ERROR_ARGUMENT, "direction"},
        {"event terminal_after -1", [&](auto it, auto) { return kestrel_add_event(it, cos_t, nullptr, 0, -1, nullptr); }, KESTREL_ERROR_ARGUMENT, "terminal_after"},
        {"t_end NaN", [&](auto it, auto) { return kestrel_advance_to(it, nan); }, KESTREL_ERROR_ARGUMENT, "end time"},
        {"t_end infinite", [&](auto it, auto) { return kestrel_step(it, inf); }, KESTREL_ERROR_ARGUMENT, "end time"},
        {"times not monotone", [&](auto it, auto) { const double t[] = {0.5, 0.2, 1.0}; double y[6]; return kestrel_advance_to_times(it, t, 3, y, nullptr); }, KESTREL_ERROR_ARGUMENT, "output times"},
        {"no times", [&](auto it, auto) { const double t[] = {1.0}; double y[2]; return kestrel_advance_to_times(it, t, 0, y, nullptr); }, KESTREL_ERROR_ARGUMENT, "count is 0"},
        {"times without buffer", [&](auto it, auto) { const double t[] = {1.0}; return kestrel_advance_to_times(it, t, 1, nullptr, nullptr); }, KESTREL_ERROR_NULL, "y_out is NULL"},
        {"dense without buffer", [&](auto it, auto) { return kestrel_dense(it, 0.0, nullptr); }, KESTREL_ERROR_NULL, "y_out is NULL"},
        {"statistics NULL", [&](auto it, auto) { return kestrel_get_statistics(it, nullptr, sizeof(kestrel_statistics)); }, KESTREL_ERROR_NULL, "stats is NULL"},
        {"solvers_have NULL", [&](auto, auto s) { return kestrel_solvers_have(s, KESTREL_METHOD_SROSN, nullptr); }, KESTREL_ERROR_NULL, "available is NULL"},
        {"solvers_have unknown method", [&](auto, auto s) { int a; return kestrel_solvers_have(s, 0, &a); }, KESTREL_ERROR_ARGUMENT, "unknown method 0"},
        {"no exports", [&](auto, auto) { kestrel_solvers* s; return kestrel_solvers_from_exports(&s, nullptr, nullptr, nullptr); }, KESTREL_ERROR_NULL, "exports are NULL"},
        {"no files", [&](auto, auto) { kestrel_solvers* s; return kestrel_solvers_load_files(&s, nullptr, nullptr); }, KESTREL_ERROR_NULL, "both files"},
        {"a file that is not there", [&](auto, auto) { kestrel_solvers* s; return kestrel_solvers_load_files(&s, "/no/such/libkestrel_stiff.so", nullptr); }, KESTREL_ERROR_LOAD, "/no/such/libkestrel_stiff.so"},
        {"a library without the export", [&](auto, auto) { kestrel_solvers* s; return kestrel_solvers_load_files(&s, KESTREL_LIB_DIR "/libkestrel_rk.so", nullptr); }, KESTREL_ERROR_LOAD, "SROSN"},
    };
    const SolversHandle solvers = linked_solvers();
    Oscillator o;
    for (const BadCall& c : calls) {
        SCOPED_TRACE(c.name);
        IntegratorHandle it = make_oscillator(solvers.get(), every_method[0], o);
        ASSERT_TRUE(it);
        // The tolerance is set before the bad call, so a call that stores part of its arguments
        // before refusing them would change the run below and be caught.
        ASSERT_EQ(kestrel_set_plain_tolerance(it.get(), 1e-8, 1.0), KESTREL_OK);
        out = nullptr;
        EXPECT_EQ(c.call(it.get(), solvers.get()), c.code);
        EXPECT_EQ(out, nullptr);
        // The text is copied at once, because later calls in this loop may replace the last error.
        const std::string message = kestrel_last_error();
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        EXPECT_NE(message.find("kestrel_"), std::string::npos) << "names the function: " << message;
        // The integrator is as it was: it runs as an untouched one does.
        Oscillator fresh;
        IntegratorHandle reference = make_oscillator(solvers.get(), every_method[0], fresh);
        ASSERT_EQ(kestrel_set_plain_tolerance(reference.get(), 1e-8, 1.0), KESTREL_OK);
        ASSERT_EQ(kestrel_advance_to(it.get(), 1.0), KESTREL_OK) << kestrel_last_error();
        ASSERT_EQ(kestrel_advance_to(reference.get(), 1.0), KESTREL_OK);
        // The integrator that received the bad call and one that did not must end in the same
        // state to the last bit. Comparing whole runs catches a change to any setting that affects
        // the steps, without naming each one.
        const std::vector<double> a = state_of(it.get()), b = state_of(reference.get());
        EXPECT_TRUE(bits_equal(a[0], b[0]) && bits_equal(a[1], b[1]));
    }
}

TEST(HostCArguments, EveryFunctionAnswersANullHandle) {
    // These are valid targets for the other arguments, so the null handle is the cause of each
    // error. For the functions that create solvers, the null pointer is the output argument
    // instead.
    double x = 0.0, y[2] = {0.0, 0.0};
    size_t k = 0;
    int i = 0;
    kestrel_statistics s;
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"kestrel_set_tolerances", [&] { return kestrel_set_tolerances(nullptr, 1e-6, 1e-6); }},
        {"kestrel_set_tolerance_vectors", [&] { return kestrel_set_tolerance_vectors(nullptr, y, 1, y, 1); }},
        {"kestrel_set_plain_tolerance", [&] { return kestrel_set_plain_tolerance(nullptr, 1e-6, 1.0); }},
        {"kestrel_set_initial_step", [&] { return kestrel_set_initial_step(nullptr, 0.1); }},
        {"kestrel_set_step_bounds", [&] { return kestrel_set_step_bounds(nullptr, 0.0, 1.0); }},
        {"kestrel_set_max_steps", [&] { return kestrel_set_max_steps(nullptr, 10); }},
        {"kestrel_set_event_tolerance", [&] { return kestrel_set_event_tolerance(nullptr, 0.0); }},
        {"kestrel_set_observer", [&] { return kestrel_set_observer(nullptr, nullptr, nullptr); }},
        {"kestrel_keep_solution", [&] { return kestrel_keep_solution(nullptr, 1); }},
        {"kestrel_add_event", [&] { return kestrel_add_event(nullptr, cos_t, nullptr, 0, 0, &k); }},
        {"kestrel_advance_to", [&] { return kestrel_advance_to(nullptr, 1.0); }},
        {"kestrel_advance_to_times", [&] { return kestrel_advance_to_times(nullptr, &x, 1, y, &k); }},
        {"kestrel_step", [&] { return kestrel_step(nullptr, 1.0); }},
        {"kestrel_reset", [&] { return kestrel_reset(nullptr, 0.0, y, 0.0); }},
        {"kestrel_get_state", [&] { return kestrel_get_state(nullptr, &x, y, &x); }},
        {"kestrel_get_size", [&] { return kestrel_get_size(nullptr, &i); }},
        {"kestrel_get_method", [&] { return kestrel_get_method(nullptr, &i); }},
        {"kestrel_dense", [&] { return kestrel_dense(nullptr, 0.0, y); }},
        {"kestrel_step_interval", [&] { return kestrel_step_interval(nullptr, &x, &x); }},
        {"kestrel_solution", [&] { return kestrel_solution(nullptr, 0.0, y); }},
        {"kestrel_solution_interval", [&] { return kestrel_solution_interval(nullptr, &x, &x); }},
        {"kestrel_record_steps", [&] { return kestrel_record_steps(nullptr, 1); }},
        {"kestrel_recorded_step_count", [&] { return kestrel_recorded_step_count(nullptr, &k); }},
        {"kestrel_recorded_steps", [&] { return kestrel_recorded_steps(nullptr, &x, y, 1); }},
        {"kestrel_event_hit_count", [&] { return kestrel_event_hit_count(nullptr, &k); }},
        {"kestrel_event_hit", [&] { return kestrel_event_hit(nullptr, 0, &k, &x, y); }},
        {"kestrel_get_statistics", [&] { return kestrel_get_statistics(nullptr, &s, sizeof s); }},
        {"kestrel_get_stop", [&] { return kestrel_get_stop(nullptr, &i, &k); }},
        {"kestrel_solvers_load", [&] { return kestrel_solvers_load(nullptr, nullptr); }},
        {"kestrel_solvers_load_files", [&] { return kestrel_solvers_load_files(nullptr, "a", "b"); }},
        {"kestrel_solvers_from_exports", [&] { return kestrel_solvers_from_exports(nullptr, &SROSN, nullptr, nullptr); }},
        {"kestrel_solvers_have", [&] { return kestrel_solvers_have(nullptr, 1, &i); }},
        {"kestrel_set_blas_threads", [&] { return kestrel_set_blas_threads(nullptr, 1); }},
        {"kestrel_get_blas_threads", [&] { return kestrel_get_blas_threads(nullptr, &i, nullptr, 0); }},
        {"kestrel_blas_policy_threads", [&] { return kestrel_blas_policy_threads(nullptr, 1, &i); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), KESTREL_ERROR_NULL) << name;
        // The table's name is compared with the start of the message, including the colon. A new
        // function that takes a handle needs a line in the table to be covered here.
        EXPECT_EQ(std::string(kestrel_last_error()).rfind(std::string(name) + ": ", 0), 0u)
            << kestrel_last_error();
    }
    // This function returns text and not a code, so for a null handle it gives an empty string
    // that can be printed. The two free functions accept null and do nothing, as free itself does.
    EXPECT_STREQ(kestrel_stop_message(nullptr), "");
    kestrel_integrator_free(nullptr);
    kestrel_solvers_free(nullptr);
}

} // namespace
} // namespace kestrel::test_c
