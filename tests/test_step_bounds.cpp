// The step-size rules of both libraries: the sign rules of the clamps, growth
// and the retry after a rejection. Each library states its own rules; one
// table runs over both, so they cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <type_traits>

#include "../explicit/step_bounds.hpp"
#include "../stiff/step_bounds.hpp"
#include "support.hpp"

namespace kestrel::test {
namespace {

struct Retry {
    double h;
    bool at_hmin;
};

struct StiffRules {
    static double signed_bound(double b, double d) { return stiff::signed_bound(b, d); }
    static double grown_step(double h, double hmax) { return stiff::grown_step(h, hmax); }
    static Retry next_step_after_rejection(double h, double hmin) {
        const stiff::RetryStep r = stiff::next_step_after_rejection(h, hmin);
        return {r.h, r.at_hmin};
    }
};

struct EnglandRules {
    static double signed_bound(double b, double d) { return rk::signed_bound(b, d); }
    static double grown_step(double h, double hmax) { return rk::grown_step(h, hmax); }
    static Retry next_step_after_rejection(double h, double hmin) {
        const rk::RetryStep r = rk::next_step_after_rejection(h, hmin);
        return {r.h, r.at_hmin};
    }
};

template <class Rules>
class StepBounds : public ::testing::Test {};

struct RulesName {
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, StiffRules> ? "stiff" : "england";
    }
};
using BothLibraries = ::testing::Types<StiffRules, EnglandRules>;
TYPED_TEST_SUITE(StepBounds, BothLibraries, RulesName);

TYPED_TEST(StepBounds, SignedBoundTakesTheSignOfTheDirectionOnly) {
    struct Case {
        double bound, direction, expected;
    };
    const Case cases[] = {
        {0.5, 2.0, 0.5},   {0.5, -2.0, -0.5}, {-0.5, 2.0, 0.5}, {-0.5, -2.0, -0.5},
        {0.5, 0.0, 0.5},   {0.5, -0.0, 0.5}, // a zero direction gives the positive bound
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(bits_equal(TypeParam::signed_bound(c.bound, c.direction), c.expected))
            << c.bound << " toward " << c.direction;
    }
}

TYPED_TEST(StepBounds, GrownStepDoublesUpToHmax) {
    struct Case {
        double h, hmax, expected;
    };
    const Case cases[] = {
        {1.0, 10.0, 2.0},   {-1.0, 10.0, -2.0}, {1.0, 2.0, 2.0},   // |2h| = |hmax| keeps 2h
        {1.0, 1.5, 1.5},    {-1.0, 1.5, -1.5},  {-1.0, -1.5, -1.5}, {0.0, 1.0, 0.0},
        {-0.0, 0.0, -0.0},  // 2h = -0 is not larger than |hmax| = 0: kept as it is
        {1.0, nan, 2.0},    // a NaN hmax never clamps
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(bits_equal(TypeParam::grown_step(c.h, c.hmax), c.expected))
            << c.h << " under " << c.hmax;
    }
}

// Halving while |h/2| stays above |hmin|, else the clamp to +-|hmin| with the
// sign of h/2. The values are dyadic, so every half and every equality is exact.
TYPED_TEST(StepBounds, StepAfterRejectionHalvesOrClampsToHmin) {
    constexpr double dmax = std::numeric_limits<double>::max();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* what;
        double h, hmin;
        Retry expected;
    };
    const Case cases[] = {
        {"halved", 1.0, 0.25, {0.5, false}},
        {"halved backwards", -1.0, 0.25, {-0.5, false}},
        {"hmin by magnitude", 1.0, -0.25, {0.5, false}},
        {"half just above hmin", 0.5, below(0.25), {0.25, false}},
        {"half equal to hmin reaches it", 0.5, 0.25, {0.25, true}},
        {"half equal to hmin, backwards", -0.5, -0.25, {-0.25, true}},
        {"half below hmin is raised to it", 0.25, 0.25, {0.25, true}},
        {"half below hmin, backwards, hmin negative", -0.25, -0.25, {-0.25, true}},
        {"infinite half goes to the clamp", inf, 0.25, {0.25, true}},
        {"infinite half backwards", -inf, 1e-3, {-1e-3, true}},
        {"NaN goes to the positive clamp", nan, 0.25, {0.25, true}},
        {"the largest finite step halves", dmax, 0.0, {dmax / 2, false}},
        {"a step that halves to zero clamps to hmin = 0", tiny, 0.0, {0.0, true}},
        {"a zero step clamps to +hmin", -0.0, 0.125, {0.125, true}},
    };
    for (const Case& c : cases) {
        const Retry r = TypeParam::next_step_after_rejection(c.h, c.hmin);
        EXPECT_TRUE(bits_equal(r.h, c.expected.h)) << c.what << ": " << r.h;
        EXPECT_EQ(r.at_hmin, c.expected.at_hmin) << c.what;
    }
}

} // namespace
} // namespace kestrel::test
