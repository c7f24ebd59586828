// What holds for every export, as tables run on SROSN, SROSA and SENGL: the
// step-control comparisons at their exact boundaries, non-finite values, 0/0,
// a zero step, refused sizes, and the minimum work length with canaries and
// garbage on entry. Where the exports differ (the rule at err = eps and at
// eps/32, the size limit, the work length, what one attempt costs in f
// evaluations), the difference is a column of ExportTraits or of the row.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support.hpp"
#include "work_layout.hpp"

namespace kestrel::test {
namespace {

// The first attempt of a scripted problem (support.hpp) whose error is known
// to the bit: from y = 0 with h = s, f is zero except at one stage, so the
// accepted result is y_first s, the error region holds -err s, the largest
// solution size is ymax, and eps_between lies between the relative error
// err / ymax and the absolute error err.
struct ScriptedError {
    Problem (*problem)();
    double err, ymax, y_first, eps_between;
};

// Stiff, v = {0, 1, 1}: y_full = 0 and y_two_halves = -2s, so err_vec =
// -2s fl(1/15) and the absolute error is 2 fl(1/15) (doubling is exact);
// ymax = 2. Relative: fl(1/15) < 0.1; absolute: 2 fl(1/15) > 0.1. If the
// first attempt is rejected, the halved one compares 0 with the reused
// y_mid = -s, an error of fl(1/15) against ymax = 0, and returns 0.
const ScriptedError stiff_script = {[] { return stage3_script({0.0, 1.0, 1.0}); },
                                    2.0 * (1.0 / 15.0), 2.0, -2.0, 0.1};
// SENGL, v = {1}: E = -s/8, y5 = fl(1/24) s, so the absolute error is 1/8
// and the relative one 3: 1/8 < 1 < 3. A rejected first attempt is followed
// by one with f = 0, which returns 0.
const ScriptedError sengl_script = {[] { return stage1_script({1.0}); }, 0.125, 1.0 / 24.0,
                                    1.0 / 24.0, 1.0};

// How the exports differ, one row each.
struct ExportTraits {
    Variant variant;
    bool passes_time;
    bool accepts_err_equal_eps;      // stiff accepts err == eps, SENGL rejects it
    bool grows_at_err_equal_eps_32;  // stiff grows only below eps/32, SENGL also at it
    std::int32_t max_equations;      // SENGL refuses only n < 1
    // f evaluations of one call: the first attempt accepted; one rejection,
    // then the halved attempt accepted; h = 1 rejected at 1, 1/2 and at the
    // minimum 1/4. The stiff halved attempt reuses the first half step.
    int rhs_first_attempt, rhs_after_one_halving, rhs_rejected_to_quarter;
    // The library's own minimum work length, and the offsets of the last
    // attempt's error and result.
    std::size_t (*own_work_length)(std::int32_t n);
    std::size_t (*error_region)(std::int32_t n);
    std::size_t (*result_region)(std::int32_t n);
    const ScriptedError& script;
};

const ExportTraits export_traits[] = {
    {Variant::srosn, true, true, false, KESTREL_STIFF_MAX_EQUATIONS, 12, 20, 32,
     [](std::int32_t n) { return stiff::WorkLayout(n, true).minimum_length(); },
     [](std::int32_t n) { return stiff::WorkLayout(n, true).err_vec(); },
     [](std::int32_t n) { return stiff::WorkLayout(n, true).y_two_halves(); }, stiff_script},
    {Variant::srosa, false, true, false, KESTREL_STIFF_MAX_EQUATIONS, 12, 20, 32,
     [](std::int32_t n) { return stiff::WorkLayout(n, false).minimum_length(); },
     [](std::int32_t n) { return stiff::WorkLayout(n, false).err_vec(); },
     [](std::int32_t n) { return stiff::WorkLayout(n, false).y_two_halves(); }, stiff_script},
    // Seven regions of n; y5 is region 5, E region 6.
    {Variant::sengl, true, false, true, INT32_MAX, 6, 12, 18,
     [](std::int32_t n) { return 7 * static_cast<std::size_t>(n); },
     [](std::int32_t n) { return 6 * static_cast<std::size_t>(n); },
     [](std::int32_t n) { return 5 * static_cast<std::size_t>(n); }, sengl_script},
};

const ExportTraits& traits(Variant v) {
    for (const ExportTraits& x : export_traits)
        if (x.variant == v) return x;
    throw std::logic_error("no such export");
}

const auto every_export = ::testing::Values(Variant::srosn, Variant::srosa, Variant::sengl);

// The (export, row) pairs of a table for which keep(export, row) holds.
template <class Row, class Keep>
std::vector<std::tuple<Variant, Row>> on_exports(const std::vector<Row>& rows, Keep keep) {
    std::vector<std::tuple<Variant, Row>> params;
    for (const ExportTraits& x : export_traits)
        for (const Row& row : rows)
            if (keep(x, row)) params.emplace_back(x.variant, row);
    return params;
}

// Every row on every export, except that a row whose problem needs t is not
// run on SROSA, whose callbacks get none.
template <class Row>
std::vector<std::tuple<Variant, Row>> on_every_export(const std::vector<Row>& rows) {
    return on_exports(rows, [](const ExportTraits& x, const Row& row) {
        return x.passes_time || !row.needs_time;
    });
}

// A row's f, and the problem and call it makes with the row's y.
using RhsFunction = void (*)(int index, double t, const double* y, double* dydt);

Problem problem_of(RhsFunction f, const std::vector<double>& y) {
    Problem p;
    p.n = static_cast<std::int32_t>(y.size());
    p.f = f;
    return p;
}

StepCall call_from(const std::vector<double>& y) {
    StepCall call;
    call.n = static_cast<std::int32_t>(y.size());
    call.y = y;
    return call;
}

// A row prints as its name in failure messages.
template <class Row>
    requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// "SROSN_<row>".
template <class Param>
std::string export_and_row(const ::testing::TestParamInfo<Param>& info) {
    return std::string(variant_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// ---------------------------------------------------------------------------
// Step control at its exact boundaries.

// The tolerance of a row, named by where it lies against the export's
// scripted error.
enum class Eps {
    err, below_err, above_err, err_x8,
    err_x32, below_err_x32, above_err_x32, // eps = 32 err and its neighbours
    least_growing,   // the smallest eps at which err lets h double
    between_measures // between the relative and the absolute error
};

double tolerance(const ExportTraits& x, Eps e) {
    const double err = x.script.err;
    switch (e) {
    case Eps::err: return err;
    case Eps::below_err: return below(err);
    case Eps::above_err: return above(err);
    case Eps::err_x8: return 8.0 * err;
    case Eps::err_x32: return 32.0 * err;
    case Eps::below_err_x32: return below(32.0 * err);
    case Eps::above_err_x32: return above(32.0 * err);
    case Eps::least_growing:
        return x.grows_at_err_equal_eps_32 ? 32.0 * err : above(32.0 * err);
    case Eps::between_measures: return x.script.eps_between;
    }
    return nan;
}

enum class Threshold { absolute, equal_ymax, above_ymax };

double threshold(const ExportTraits& x, Threshold t) {
    switch (t) {
    case Threshold::absolute: return big_threshold;
    case Threshold::equal_ymax: return x.script.ymax;
    case Threshold::above_ymax: return above(x.script.ymax);
    }
    return nan;
}

// Whether the first attempt is accepted, and the h the call returns in
// units of the signed first step s.
struct Outcome {
    bool first_accepted;
    double h_out;
};

struct BoundaryCase {
    const char* name;
    Eps eps;
    Threshold threshold;
    double hmax;
    Outcome stiff, sengl;
};

const Outcome accepted{true, 1.0}, accepted_grown{true, 2.0}, rejected{false, 0.5};

// Each row runs on all three exports in both directions; its two outcome
// columns are the stiff exports' and SENGL's, which differ where a row sits
// on err = eps or err = eps/32.
const BoundaryCase boundary_cases[] = {
    {"err_equal_eps", Eps::err, Threshold::absolute, 10.0, accepted, rejected},
    {"err_above_eps_rejected", Eps::below_err, Threshold::absolute, 10.0, rejected, rejected},
    {"err_below_eps_accepted", Eps::above_err, Threshold::absolute, 10.0, accepted, accepted},
    {"err_equal_eps_over_32", Eps::err_x32, Threshold::absolute, 10.0, accepted,
     accepted_grown},
    {"err_below_eps_over_32_grows", Eps::above_err_x32, Threshold::absolute, 10.0,
     accepted_grown, accepted_grown},
    {"err_above_eps_over_32_no_growth", Eps::below_err_x32, Threshold::absolute, 10.0,
     accepted, accepted},
    {"growth_clamped_to_hmax", Eps::least_growing, Threshold::absolute, 1.5, {true, 1.5},
     {true, 1.5}},
    {"growth_equal_hmax_keeps_2h", Eps::least_growing, Threshold::absolute, 2.0,
     accepted_grown, accepted_grown},
    {"hmax_sign_ignored", Eps::least_growing, Threshold::absolute, -1.5, {true, 1.5},
     {true, 1.5}},
    {"h_above_hmax_kept_without_growth", Eps::err_x8, Threshold::absolute, 0.5, accepted,
     accepted},
    // h above hmax is kept on acceptance (stiff), halved on the rejection
    // at equality (SENGL).
    {"h_above_hmax_at_err_equal_eps", Eps::err, Threshold::absolute, 0.5, accepted, rejected},
    {"h_above_hmax_grows_only_to_hmax", Eps::least_growing, Threshold::absolute, 0.5,
     {true, 0.5}, {true, 0.5}},
    // The stiff relative error is the smaller one, SENGL's the larger.
    {"ymax_equal_threshold_is_relative", Eps::between_measures, Threshold::equal_ymax, 10.0,
     accepted, rejected},
    {"ymax_below_threshold_is_absolute", Eps::between_measures, Threshold::above_ymax, 10.0,
     rejected, accepted},
};

using BoundaryParam = std::tuple<Variant, double, BoundaryCase>;

class StepBoundary : public ::testing::TestWithParam<BoundaryParam> {};

TEST_P(StepBoundary, DecidesExactlyAtTheStatedComparison) {
    const auto [variant, s, c] = GetParam();
    const ExportTraits& x = traits(variant);
    RecordingHost host(x.script.problem());
    StepCall call;
    call.h = s;
    call.eps = tolerance(x, c.eps);
    call.threshold = threshold(x, c.threshold);
    call.hmax = c.hmax;
    call.run(variant, host);

    const Outcome& want = variant == Variant::sengl ? c.sengl : c.stiff;
    ASSERT_EQ(call.status, STATUS_OK);
    if (want.first_accepted) {
        // The boundary really was met: the accepted attempt's error region
        // and result are the values the case is built on.
        ASSERT_EQ(call.work[x.error_region(1)], -x.script.err * s);
        ASSERT_EQ(call.y[0], x.script.y_first * s);
        EXPECT_EQ(host.count(CallKind::rhs), x.rhs_first_attempt);
        EXPECT_EQ(call.t, s);
    } else {
        EXPECT_EQ(host.count(CallKind::rhs), x.rhs_after_one_halving)
            << "one rejection, then a halved attempt";
        EXPECT_TRUE(bits_equal(call.y[0], 0.0));
        EXPECT_EQ(call.t, 0.5 * s);
    }
    EXPECT_EQ(call.h, want.h_out * s);
}

INSTANTIATE_TEST_SUITE_P(Cases, StepBoundary,
                         ::testing::Combine(every_export, ::testing::Values(1.0, -1.0),
                                            ::testing::ValuesIn(boundary_cases)),
                         [](const ::testing::TestParamInfo<BoundaryParam>& info) {
                             return std::string(variant_name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) > 0 ? "_forward_" : "_backward_") +
                                    std::get<2>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Non-finite values and 0/0.

class EveryExport : public ::testing::TestWithParam<Variant> {};

// A non-finite result is never accepted, even where the maximum-norm error
// would come out finite or NaN.
TEST_P(EveryExport, NanOnlyInFirstEvaluationIsRejectedThenHalved) {
    const ExportTraits& x = traits(GetParam());
    Problem p;
    p.f = [](int index, double, const double*, double* dydt) {
        dydt[0] = index == 0 ? nan : 0.0; // the first attempt's first stage only
    };
    RecordingHost host(p);
    StepCall call;
    call.run(x.variant, host);
    // Accepting the NaN error would have doubled h. The halved attempt (for
    // the stiff exports its full step is the finite first half step) passes.
    EXPECT_EQ(call.status, STATUS_OK);
    EXPECT_EQ(call.h, 0.5);
    EXPECT_EQ(call.t, 0.5);
    EXPECT_EQ(call.y[0], 0.0);
    EXPECT_EQ(host.count(CallKind::rhs), x.rhs_after_one_halving);
}

TEST_P(EveryExport, ZeroOverZeroCountsAsZeroError) {
    // f = 0 from y = 0 with threshold 0: err = 0/0, counted as 0, so the first
    // attempt passes below eps/32 and h doubles; with eps < 0 it is rejected.
    const ExportTraits& x = traits(GetParam());
    for (const double eps : {1e-6, -1.0}) {
        SCOPED_TRACE("eps = " + std::to_string(eps));
        Problem p;
        p.f = [](int, double, const double*, double* dydt) { dydt[0] = 0.0; };
        RecordingHost host(p);
        StepCall call;
        call.threshold = 0.0;
        call.eps = eps;
        call.hmin = 0.5;
        call.run(x.variant, host);
        if (eps > 0) {
            EXPECT_EQ(call.status, STATUS_OK);
            EXPECT_EQ(call.work[x.error_region(1)], 0.0);
            EXPECT_EQ(call.h, 2.0);
        } else {
            EXPECT_EQ(call.status, STATUS_FAILURE);
            EXPECT_EQ(call.h, 0.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, EveryExport, every_export,
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(variant_name(info.param));
                         });

// A non-finite value in one component, where the error's maximum norm
// alone would miss it: every attempt is rejected, down to the clamped
// minimum, and the call fails with y and t unchanged. What the last attempt
// leaves in that component differs with the export's arithmetic: the stiff
// exports multiply f by a full matrix, so a NaN from f reaches every
// component (0 * NaN) and a lone one can only come from the final sums.
enum class LastComponent {
    nan_error,                    // the error region holds (0, 0, NaN)
    infinite_result_finite_error, // the result overflowed, its error did not
    not_a_lone_value              // the case does not apply to the export
};

struct LaterComponentCase {
    const char* name;
    RhsFunction f;
    std::vector<double> y;
    LastComponent stiff, sengl;
};

constexpr double biggest = std::numeric_limits<double>::max();

const std::vector<LaterComponentCase> later_component_cases = {
    // f = (0, 0, NaN): SENGL's E = (0, 0, NaN), where IDAMAX would pick the
    // leading 0.
    {"nan_in_last_component",
     [](int, double, const double*, double* dydt) { dydt[0] = dydt[1] = 0.0, dydt[2] = nan; },
     {0.5, -0.25, 1.0}, LastComponent::not_a_lone_value, LastComponent::nan_error},
    // From y2 = DBL_MAX, f = (0, 0, DBL_MAX) at every fourth evaluation (the
    // stiff exports' stage 1) overflows the third component of every result
    // to +inf at any step size. The stiff err_vec is (0, 0, inf - inf = NaN):
    // IDAMAX would pick the leading 0, and ymax = inf would make even that
    // relative error 0. SENGL's E stays finite, and relative to ymax = inf
    // it is 0.
    {"overflow_in_last_component",
     [](int index, double, const double*, double* dydt) {
         dydt[0] = dydt[1] = 0.0;
         dydt[2] = index % 4 == 0 ? biggest : 0.0;
     },
     {0.5, -0.25, biggest}, LastComponent::nan_error,
     LastComponent::infinite_result_finite_error},
};

LastComponent last_component(const ExportTraits& x, const LaterComponentCase& c) {
    return x.variant == Variant::sengl ? c.sengl : c.stiff;
}

using LaterComponentParam = std::tuple<Variant, LaterComponentCase>;

class NonFiniteLaterComponent : public ::testing::TestWithParam<LaterComponentParam> {};

TEST_P(NonFiniteLaterComponent, IsRejectedAndTheStateRestored) {
    const auto [variant, c] = GetParam();
    const ExportTraits& x = traits(variant);
    RecordingHost host(problem_of(c.f, c.y));
    StepCall call = call_from(c.y);
    call.hmin = 0.25;
    call.run(variant, host);
    const std::size_t err = x.error_region(3), result = x.result_region(3);
    ASSERT_EQ(call.work[err], 0.0);
    if (last_component(x, c) == LastComponent::nan_error) {
        ASSERT_TRUE(std::isnan(call.work[err + 2]));
    } else {
        ASSERT_TRUE(std::isinf(call.work[result + 2]));
        ASSERT_TRUE(std::isfinite(call.work[err + 2]));
    }
    EXPECT_EQ(call.status, STATUS_FAILURE);
    EXPECT_TRUE(bits_equal(call.y, c.y));
    EXPECT_TRUE(bits_equal(call.t, 0.0));
    EXPECT_EQ(call.h, 0.25) << "rejected down to the clamped minimum";
    EXPECT_EQ(host.count(CallKind::rhs), x.rhs_rejected_to_quarter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonFiniteLaterComponent,
    ::testing::ValuesIn(on_exports(later_component_cases,
                                   [](const ExportTraits& x, const LaterComponentCase& c) {
                                       return last_component(x, c) !=
                                              LastComponent::not_a_lone_value;
                                   })),
    export_and_row<LaterComponentParam>);

// f non-finite everywhere: rejected even with eps = inf, above every finite
// error, and the call fails at the minimum with the sign of the halved step.
struct InfiniteEpsCase {
    const char* name;
    double f, h, hmin, h_out;
    bool needs_time;
};

const std::vector<InfiniteEpsCase> infinite_eps_cases = {
    {"nan_forward", nan, 1.0, 0.5, 0.5, false},
    {"inf_backward", inf, -1.0, -0.5, -0.5, false},
};

using InfiniteEpsParam = std::tuple<Variant, InfiniteEpsCase>;

class InfiniteEps : public ::testing::TestWithParam<InfiniteEpsParam> {};

TEST_P(InfiniteEps, NonFiniteIsStillRejected) {
    const auto [variant, c] = GetParam();
    Problem p;
    p.f = [f = c.f](int, double, const double*, double* dydt) { dydt[0] = f; };
    RecordingHost host(p);
    StepCall call;
    call.eps = inf;
    call.hmin = c.hmin;
    call.h = c.h;
    call.run(variant, host);
    EXPECT_EQ(call.status, STATUS_FAILURE);
    EXPECT_EQ(call.h, c.h_out);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfiniteEps,
                         ::testing::ValuesIn(on_every_export(infinite_eps_cases)),
                         export_and_row<InfiniteEpsParam>);

// ---------------------------------------------------------------------------
// A zero step: accepted with an error of exactly 0, the state kept, h = 0.

struct ZeroStepCase {
    const char* name;
    RhsFunction f;
    std::vector<double> y;
    bool tightest_eps; // the smallest eps that accepts an error of 0, else 1e-6
    bool needs_time;
};

const std::vector<ZeroStepCase> zero_step_cases = {
    // y of powers of two, so y/15 - y/15 cancels exactly whatever the BLAS.
    {"powers_of_two_at_tightest_eps",
     [](int, double, const double* y, double* dydt) {
         for (int i = 0; i < 3; ++i) dydt[i] = -y[i] * y[i];
     },
     {1.0, 2.0, -4.0}, true, false},
    // Not for SROSA, whose f gets no t.
    {"time_dependent",
     [](int, double t, const double* y, double* dydt) {
         for (int i = 0; i < 3; ++i) dydt[i] = std::cos(t) - y[i] * y[i];
     },
     {0.3, -2.0, 7.0}, false, true},
};

using ZeroStepParam = std::tuple<Variant, ZeroStepCase>;

class ZeroStep : public ::testing::TestWithParam<ZeroStepParam> {};

TEST_P(ZeroStep, KeepsStateAndReturnsZero) {
    const auto [variant, c] = GetParam();
    const ExportTraits& x = traits(variant);
    RecordingHost host(problem_of(c.f, c.y));
    StepCall call = call_from(c.y);
    call.t = 0.125;
    call.h = 0.0;
    if (c.tightest_eps) call.eps = x.accepts_err_equal_eps ? 0.0 : above(0.0);
    call.run(variant, host);
    EXPECT_EQ(call.status, STATUS_OK);
    EXPECT_TRUE(bits_equal(call.y, c.y));
    EXPECT_EQ(call.t, 0.125);
    EXPECT_TRUE(bits_equal(call.h, 0.0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeroStep, ::testing::ValuesIn(on_every_export(zero_step_cases)),
                         export_and_row<ZeroStepParam>);

// ---------------------------------------------------------------------------
// Refused sizes: n < 1 for every export, n above KESTREL_STIFF_MAX_EQUATIONS
// for the stiff ones. The call fails at once and touches nothing.

std::vector<std::tuple<Variant, std::int32_t>> refused_sizes() {
    std::vector<std::tuple<Variant, std::int32_t>> params;
    for (const ExportTraits& x : export_traits)
        // 46341 is the smallest n whose square exceeds a 32-bit int.
        for (const std::int32_t n : {0, -1, INT32_MIN, 46341, INT32_MAX})
            if (n < 1 || n > x.max_equations) params.emplace_back(x.variant, n);
    return params;
}

class RefusedSize : public ::testing::TestWithParam<std::tuple<Variant, std::int32_t>> {};

TEST_P(RefusedSize, FailsAtOnceTouchingNothing) {
    const auto [variant, n] = GetParam();
    RecordingHost host(Problem{});
    StepCall call;
    call.y = {0.5};
    call.t = 2.0;
    call.h = 0.25;
    call.work.assign(64, -7.5);
    call.n = n; // the work is already sized, so run() passes n as it is
    call.run(variant, host);
    EXPECT_EQ(call.status, STATUS_FAILURE);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(bits_equal(call.y, {0.5}));
    EXPECT_TRUE(bits_equal(call.t, 2.0));
    EXPECT_TRUE(bits_equal(call.h, 0.25));
    EXPECT_TRUE(bits_equal(call.work, std::vector<double>(64, -7.5)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSize, ::testing::ValuesIn(refused_sizes()),
                         [](const auto& info) {
                             return std::string(variant_name(std::get<0>(info.param))) + "_" +
                                    size_name(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// The minimum work length: nothing written past it, and what work holds on
// entry makes no difference to the result.

struct WorkCase {
    const char* name;
    double t, h, eps;
    bool needs_time; // sin t drives the first component
};

// One step of the chain (support.hpp) from y_i = 1/(i+1), unforced with a
// large step and a loose tolerance, or forced with a small step and a tight
// one; each on every export that can take it, with work prefilled with 0,
// NaN and +-1e300 before the canaries.
const std::vector<WorkCase> work_cases = {
    {"autonomous_chain", 0.0, 0.0625, 1e-2, false},
    {"forced_chain", 0.5, 0.002, 1e-5, true},
};

using WorkParam = std::tuple<Variant, WorkCase, std::int32_t>;

class MinimumWork : public ::testing::TestWithParam<WorkParam> {};

TEST_P(MinimumWork, NothingWrittenPastItAndContentOnEntryDoesNotMatter) {
    const auto [variant, c, n] = GetParam();
    const std::size_t length = minimum_work(variant, n);
    ASSERT_EQ(length, traits(variant).own_work_length(n));
    constexpr std::size_t canaries = 16;
    constexpr double canary = -123.25;

    std::vector<StepCall> calls;
    for (const double fill : {0.0, nan, 1e300, -1e300}) {
        SCOPED_TRACE("work filled with " + std::to_string(fill));
        RecordingHost host(chain(n, c.needs_time));
        StepCall call = chain_call(n, c.t, c.h, c.eps);
        call.work.assign(length + canaries, fill);
        std::fill(call.work.begin() + static_cast<std::ptrdiff_t>(length), call.work.end(), canary);
        call.run(variant, host);
        ASSERT_EQ(call.status, STATUS_OK);
        for (std::size_t i = length; i < call.work.size(); ++i)
            ASSERT_TRUE(bits_equal(call.work[i], canary)) << "written past the minimum at " << i;
        calls.push_back(call);
    }
    for (std::size_t k = 1; k < calls.size(); ++k) {
        EXPECT_TRUE(bits_equal(calls[k].y, calls[0].y));
        EXPECT_TRUE(bits_equal(calls[k].t, calls[0].t));
        EXPECT_TRUE(bits_equal(calls[k].h, calls[0].h));
    }
}

std::vector<WorkParam> work_params() {
    std::vector<WorkParam> params;
    for (const auto& [variant, c] : on_every_export(work_cases))
        for (const std::int32_t n : {1, 2, 5, 70}) params.emplace_back(variant, c, n);
    return params;
}

INSTANTIATE_TEST_SUITE_P(Sizes, MinimumWork, ::testing::ValuesIn(work_params()),
                         [](const ::testing::TestParamInfo<WorkParam>& info) {
                             return std::string(variant_name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name + "_n" +
                                    std::to_string(std::get<2>(info.param));
                         });

} // namespace
} // namespace kestrel::test
