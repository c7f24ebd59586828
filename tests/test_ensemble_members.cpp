// Members from what users write: sweep grids, CSV files and random samples,
// the distributions' reproducibility under a seed, and the table of bad
// inputs, each refused with one line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kestrel/ensemble/members.hpp"
#include "support.hpp"

namespace kestrel::test {
namespace {

using namespace ensemble;

// The model most tests here start from: three parameters with their base values, then two
// variables with their initial values. The positions matter, because the tests index by them:
// capacity is parameters[1], prey initial[0] and predator initial[1].
ModelInputs predator_prey_inputs() {
    return {{"growth", "capacity", "attack"}, {1.0, 3.0, 1.0}, {"prey", "predator"}, {1.0, 0.5}};
}

TEST(EnsembleSweeps, ValuesIncludeBothEndsExactly) {
    const Sweep linear = parse_sweep("capacity=0.1:0.7:7");
    EXPECT_EQ(linear.name, "capacity");
    EXPECT_FALSE(linear.log);
    const std::vector<double> v = linear.values();
    ASSERT_EQ(v.size(), 7u);
    EXPECT_TRUE(bits_equal(v.front(), 0.1));
    EXPECT_TRUE(bits_equal(v.back(), 0.7));
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Each value within an ulp or two of 0.1 + 0.1 i.
        EXPECT_NEAR(v[i], 0.1 + 0.1 * static_cast<double>(i), 4e-16) << i;
    }
    // Blanks around the name and around each field are ignored, and the optional fourth field
    // turns on logarithmic spacing.
    const Sweep log = parse_sweep(" k = 1e-3 : 1e3 : 7 : log ");
    EXPECT_EQ(log.name, "k");
    EXPECT_TRUE(log.log);
    const std::vector<double> w = log.values();
    ASSERT_EQ(w.size(), 7u);
    EXPECT_TRUE(bits_equal(w.front(), 1e-3));
    EXPECT_TRUE(bits_equal(w.back(), 1e3));
    // The two ends were compared bit for bit above, so only the inner points are left, and those
    // need a relative bound because they span many magnitudes. Point i should be 10^(i-3): w[1] is
    // 1e-2 and w[5] is 1e2.
    for (std::size_t i = 1; i + 1 < w.size(); ++i) {
        EXPECT_NEAR(w[i] / std::pow(10.0, -3.0 + static_cast<double>(i)), 1.0, 1e-14) << i;
    }
    // A COUNT of 1 gives START alone. Spacing by (STOP - START) / (COUNT - 1) would here be 4 / 0,
    // so this case cannot follow the general formula.
    EXPECT_EQ(parse_sweep("k=5:9:1").values(), std::vector<double>{5.0});
    EXPECT_EQ(parse_sweep("k=2:1:3").values(), (std::vector<double>{2.0, 1.5, 1.0})); // downwards
    // A leading '+' is accepted, which std::from_chars by itself would refuse. The middle value
    // has to come out as exactly 0.
    EXPECT_EQ(parse_sweep("k=+1:-1:3").values(), (std::vector<double>{1.0, 0.0, -1.0}));
}

// Three capacities times two predators make six members. The last sweep changes fastest, so member
// m has capacity 1 + m / 2 (whole division) and predator m % 2; member 3 is (2, 1). A swept
// parameter lands in the member's parameters and a swept variable in its initial values, while
// growth, attack and prey keep their base values.
TEST(EnsembleSweeps, SeveralSweepsMakeTheirProductLastFastest) {
    const std::vector<Sweep> sweeps = {parse_sweep("capacity=1:3:3"), parse_sweep("predator=0:1:2")};
    const MemberTable t = sweep_members(predator_prey_inputs(), sweeps);
    EXPECT_EQ(t.varied, (std::vector<std::string>{"capacity", "predator"}));
    ASSERT_EQ(t.members.size(), 6u);
    const double expected[6][2] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}};
    for (std::size_t m = 0; m < 6; ++m) {
        const Member& member = t.members[m];
        EXPECT_EQ(member.parameters, (std::vector<double>{1.0, expected[m][0], 1.0})) << m;
        EXPECT_EQ(member.initial, (std::vector<double>{1.0, expected[m][1]})) << m;
        // varied_values is one flat array, member by member, with a column per sweep in the order
        // given. For m = 3, entries 6 and 7 hold 2 and 1.
        EXPECT_EQ(t.varied_values[2 * m], expected[m][0]);
        EXPECT_EQ(t.varied_values[2 * m + 1], expected[m][1]);
    }
}

TEST(EnsembleMembersFile, RowsNameParametersAndVariablesByTheHeader) {
    // One text that mixes what must be tolerated: comments before and after the data, CRLF and LF
    // line ends, a quoted name, a blank after a comma, an empty line and a number with a leading
    // '+'.
    const std::string text =
        "# capacities and starting predators\r\n"
        "\"predator\", capacity\r\n"
        "0.25, 2\r\n"
        "\r\n"
        "+1e-1,4.5\n"
        "# done\n";
    const MemberTable t = members_from_csv(predator_prey_inputs(), text, "m.csv");
    // The columns keep the header's order, here a variable before a parameter, and each value
    // still finds its place in the member by name.
    EXPECT_EQ(t.varied, (std::vector<std::string>{"predator", "capacity"}));
    ASSERT_EQ(t.members.size(), 2u);
    EXPECT_EQ(t.members[0].parameters, (std::vector<double>{1.0, 2.0, 1.0}));
    EXPECT_EQ(t.members[0].initial, (std::vector<double>{1.0, 0.25}));
    EXPECT_EQ(t.members[1].parameters, (std::vector<double>{1.0, 4.5, 1.0}));
    // The comparison is exact, so "+1e-1" must be read as the very double that the literal 0.1
    // stands for.
    EXPECT_EQ(t.members[1].initial, (std::vector<double>{1.0, 0.1}));
    EXPECT_EQ(t.varied_values, (std::vector<double>{0.25, 2.0, 0.1, 4.5}));
}

// The engine and the seeding that the distributions stand on are fixed by
// the C++ standard: the 10000th output of a default-constructed
// mt19937_64 is given there.
TEST(EnsembleRandom, TheEngineIsTheStandardOne) {
    // Discarding 9999 outputs makes the next call the 10000th.
    std::mt19937_64 e;
    e.discard(9999);
    EXPECT_EQ(e(), 9981545732273789042ull);
}

// Values pinned from this implementation (and checked against a second,
// independent one written in Python from the same definitions): the first
// three draws of variable "k" under seed 20240611. Any change of the
// engine, the seeding, the conversion to doubles or the arithmetic of the
// distributions shows here, as would a platform that rounds differently.
TEST(EnsembleRandom, DrawsUnderASeedArePinnedToTheBit) {
    // Hexadecimal literals give each double exactly, so no decimal rounding comes between the
    // table and the comparison.
    struct Case {
        const char* variation;
        double first[3];
    };
    const Case cases[] = {
        {"k=uniform(1,3)", {0x1.dda737943bf5ep+0, 0x1.1d02bfb8e4debp+0, 0x1.0d98a512be7e4p+1}},
        {"k=loguniform(1e-3,1e3)", {0x1.9551fbaf4f5c8p-2, 0x1.1ebbf53330d81p-9, 0x1.0a9b8b75846dcp+1}},
        {"k=normal(10,2)", {0x1.39adc50b03a66p+3, 0x1.5b71140f5ad33p+3, 0x1.53c4269ad5661p+3}},
    };
    for (const Case& c : cases) {
        // The three cases share variable name and seed, and so the same random fractions; only the
        // mapping differs. The first fraction is about 0.4329: uniform(1,3) gives 1 + 2 * 0.4329 =
        // 1.866, and loguniform(1e-3,1e3) gives 10^(-3 + 6 * 0.4329), about 0.396.
        Sampler s(parse_variation(c.variation), 20240611);
        for (int i = 0; i < 3; ++i) {
            const double x = s.next();
            // std::hexfloat prints the draw in the table's own notation, so a mismatch shows down
            // to the last bit.
            EXPECT_TRUE(bits_equal(x, c.first[i])) << c.variation << " draw " << i << ": " << std::hexfloat << x;
        }
    }
    // The raw first output is pinned as well, which separates a change of the seeding from one of
    // the later arithmetic. Divided by 2^64 it is the 0.4329 that the first uniform draw is made
    // of.
    EXPECT_EQ(variable_engine(20240611, "k")(), 7985897856646705191ull);
}

// A variable's values depend on the seed and its own name, not on how many members are drawn or
// which other variables are varied. Here b puts prey ahead of capacity and draws 80 members
// instead of 50, so a single engine shared by the variables would shift capacity's values.
TEST(EnsembleRandom, EachVariableHasItsOwnStream) {
    const ModelInputs in = predator_prey_inputs();
    const std::vector<Variation> one = {parse_variation("capacity=uniform(1,5)")};
    const std::vector<Variation> two = {parse_variation("prey=normal(1,0.1)"),
                                        parse_variation("capacity=uniform(1,5)")};
    const MemberTable a = sample_members(in, 50, one, 7);
    const MemberTable b = sample_members(in, 80, two, 7);
    const MemberTable c = sample_members(in, 50, one, 8);
    for (std::size_t m = 0; m < 50; ++m) {
        // Adding a variable and members leaves capacity's first 50 values be.
        EXPECT_TRUE(bits_equal(a.members[m].parameters[1], b.members[m].parameters[1])) << m;
        // Only capacity varies in a, so its initial values stay at the model's. In b prey is
        // drawn, and must have moved off its base value of 1.
        EXPECT_EQ(a.members[m].initial, (std::vector<double>{1.0, 0.5}));
        EXPECT_NE(b.members[m].initial[0], 1.0);
    }
    // The names come in the order of the variations given.
    EXPECT_EQ(b.varied, (std::vector<std::string>{"prey", "capacity"}));
    EXPECT_NE(a.members[0].parameters[1], c.members[0].parameters[1]); // another seed
    // The same call twice gives the same members.
    const MemberTable again = sample_members(in, 80, two, 7);
    // Parameters and initial values are compared bit for bit over all 80 members, since runs can
    // be repeated only if their inputs are identical.
    for (std::size_t m = 0; m < 80; ++m) {
        EXPECT_TRUE(bits_equal(again.members[m].parameters, b.members[m].parameters));
        EXPECT_TRUE(bits_equal(again.members[m].initial, b.members[m].initial));
    }
}

// Moments of 40000 draws. The standard error of a mean of N draws is
// sd / sqrt(N) (0.5 % of sd here); the bounds are 5 of those, so a correct
// sampler fails about once in two million runs, and a wrong scale, shift or
// shape of the distribution fails at once.
TEST(EnsembleRandom, DistributionsHaveTheirMoments) {
    constexpr int n = 40000;
    // Returns mean, standard deviation, smallest and largest draw. With in_log the first two are
    // taken of the logarithms, because the logarithm of a log-uniform value is uniform and has
    // simple known moments; the extremes stay those of the raw draws, to be held against LOW and
    // HIGH.
    const auto moments = [](const char* variation, bool in_log) {
        Sampler s(parse_variation(variation), 99);
        double sum = 0.0, sum2 = 0.0, lo = inf, hi = -inf;
        for (int i = 0; i < n; ++i) {
            const double raw = s.next();
            lo = std::min(lo, raw);
            hi = std::max(hi, raw);
            const double x = in_log ? std::log(raw) : raw;
            sum += x;
            sum2 += x * x;
        }
        const double mean = sum / n;
        // The variance is the mean square less the squared mean. Dividing by n instead of n - 1
        // changes it by one part in 40000, far below the tolerance.
        return std::array<double, 4>{mean, std::sqrt(sum2 / n - mean * mean), lo, hi};
    };
    // This already includes the factor 5: 5 / sqrt(40000) = 0.025, to be multiplied by the sd of
    // the distribution under test.
    const double se = 5.0 / std::sqrt(static_cast<double>(n));
    const auto u = moments("k=uniform(2,6)", false);
    // A uniform distribution of width w has sd w / sqrt(12). For width 4 that is about 1.155, so
    // the mean must lie within about 0.029 of 4.
    const double u_sd = 4.0 / std::sqrt(12.0);
    EXPECT_NEAR(u[0], 4.0, se * u_sd);
    EXPECT_NEAR(u[1], u_sd, se * u_sd);
    EXPECT_GE(u[2], 2.0);
    EXPECT_LE(u[3], 6.0);
    const auto l = moments("k=loguniform(1e-4,1e2)", true);
    // In logarithms the width is ln(1e2) - ln(1e-4) = ln(1e6), about 13.8, which gives an sd of
    // about 3.99. The mean is the midpoint of the logarithms, ln(1e-1), not the logarithm of the
    // arithmetic midpoint.
    const double l_sd = std::log(1e6) / std::sqrt(12.0);
    EXPECT_NEAR(l[0], std::log(1e-1), se * l_sd);
    EXPECT_NEAR(l[1], l_sd, se * l_sd);
    EXPECT_GE(l[2], 1e-4);
    EXPECT_LE(l[3], 1e2);
    // A normal distribution has no bounds, so its extremes are not checked.
    const auto g = moments("k=normal(-3,0.5)", false);
    EXPECT_NEAR(g[0], -3.0, se * 0.5);
    EXPECT_NEAR(g[1], 0.5, se * 0.5);
}

// The log and exp of the distributions against the C library's (which is
// within one ulp): within 2 ulps over the ranges they are used on.
TEST(EnsembleRandom, LogAndExpAgreeWithTheLibraryToTwoUlps) {
    // The distance of a from b in units of the gap between |b| and the next double above it. The
    // library's value b sets the unit, so b has to be finite.
    const auto ulps = [](double a, double b) {
        return std::fabs(a - b) / (std::nextafter(std::fabs(b), inf) - std::fabs(b));
    };
    double worst_log = 0.0, worst_exp = 0.0;
    // Covers nearly the whole range of normal doubles evenly in the exponent, with some 43800
    // points. The uneven step keeps the points from being mostly round powers of ten.
    for (double e = -300.0; e <= 300.0; e += 0.0137) {
        const double x = std::pow(10.0, e);
        worst_log = std::max(worst_log, ulps(reproducible_log(x), std::log(x)));
    }
    // A finer pass around 1, where the logarithm goes through zero and cancellation would cost the
    // most relative accuracy. The point 1 itself is left out: at a result of 0 an ulp is the
    // smallest subnormal, so the measure means nothing there. It is checked exactly below.
    for (double x = 0.5; x < 2.0; x += 1.37e-5) {
        if (x != 1.0) worst_log = std::max(worst_log, ulps(reproducible_log(x), std::log(x)));
    }
    // Between -700 and 700 the result is a normal, finite double. Overflow starts just above
    // 709.78 and subnormal results just below -708.39.
    for (double x = -700.0; x <= 700.0; x += 0.00731) {
        worst_exp = std::max(worst_exp, ulps(reproducible_exp(x), std::exp(x)));
    }
    EXPECT_LE(worst_log, 2.0);
    EXPECT_LE(worst_exp, 2.0);
    EXPECT_EQ(reproducible_log(1.0), 0.0);
    EXPECT_EQ(reproducible_exp(0.0), 1.0);
    EXPECT_EQ(reproducible_log(0.0), -inf);
    EXPECT_TRUE(std::isnan(reproducible_log(-1.0)));
    // 710 is just past the overflow limit. At -746 the true value is less than half the smallest
    // subnormal, so it rounds to 0.
    EXPECT_EQ(reproducible_exp(710.0), inf);
    EXPECT_EQ(reproducible_exp(-746.0), 0.0);
}

// Each bad input is refused with one line that says what is wrong.
struct BadInputCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only.
    const char* name;
    const char* kind; // "sweep", "vary", "csv" or "samples"
    // For "sweep" and "vary" a blank separates several arguments, so a single argument in the
    // table cannot contain one.
    const char* text;
    const char* message; // a part of the message
};

const BadInputCase bad_inputs[] = {
    {"SweepWithoutEquals", "sweep", "capacity", "expected NAME=START:STOP:COUNT"},
    {"SweepWithoutName", "sweep", "=1:2:3", "no name before '='"},
    {"SweepTooFewFields", "sweep", "capacity=1:2", "expected NAME=START:STOP:COUNT"},
    {"SweepTooManyFields", "sweep", "capacity=1:2:3:log:x", "expected NAME=START:STOP:COUNT"},
    {"SweepStartNotANumber", "sweep", "capacity=a:2:3", "START 'a' is not a finite number"},
    {"SweepStopEmpty", "sweep", "capacity=1::3", "STOP '' is not a finite number"},
    {"SweepStopInfinite", "sweep", "capacity=1:inf:3", "STOP 'inf' is not a finite number"},
    {"SweepStartNaN", "sweep", "capacity=nan:1:3", "START 'nan' is not a finite number"},
    {"SweepTrailingText", "sweep", "capacity=1x:2:3", "START '1x' is not a finite number"},
    {"SweepCountZero", "sweep", "capacity=1:2:0", "COUNT '0' must be a whole number from 1 to"},
    {"SweepCountFraction", "sweep", "capacity=1:2:2.5", "COUNT '2.5' must be a whole number"},
    {"SweepCountNegative", "sweep", "capacity=1:2:-3", "COUNT '-3' must be a whole number"},
    {"SweepCountHuge", "sweep", "capacity=1:2:100000001", "COUNT '100000001' must be a whole number"},
    {"SweepUnknownSuffix", "sweep", "capacity=1:2:3:lin", "the fourth field must be 'log', not 'lin'"},
    {"SweepLogFromZero", "sweep", "capacity=0:2:3:log", "a log sweep needs START and STOP above 0"},
    {"SweepLogNegative", "sweep", "capacity=-1:-2:3:log", "a log sweep needs START and STOP above 0"},
    {"SweepUnknownName", "sweep", "capacty=1:2:3", "'capacty' is neither a parameter nor a variable "
                                                   "of the model (parameters: growth, capacity, attack; "
                                                   "variables: prey, predator)"},
    {"SweepNameTwice", "sweep", "capacity=1:2:3 capacity=4:5:6", "'capacity' is swept twice"},
    {"SweepProductTooLarge", "sweep", "capacity=1:2:100000 attack=1:2:100000 prey=1:2:2",
     "the sweeps make more than 100000000 members"},
    {"VaryWithoutEquals", "vary", "capacity", "expected NAME=uniform(LOW,HIGH)"},
    {"VaryWithoutParentheses", "vary", "capacity=uniform", "expected NAME=uniform(LOW,HIGH)"},
    {"VaryUnclosed", "vary", "capacity=uniform(1,2", "expected NAME=uniform(LOW,HIGH)"},
    {"VaryEmpty", "vary", "capacity=", "expected NAME=uniform(LOW,HIGH)"},
    {"VaryUnknownDistribution", "vary", "capacity=gamma(1,2)", "'gamma' is not a distribution (uniform, loguniform, normal)"},
    {"VaryOneArgument", "vary", "capacity=normal(1)", "normal takes two numbers (MEAN,SD)"},
    {"VaryThreeArguments", "vary", "capacity=uniform(1,2,3)", "uniform takes two numbers (LOW,HIGH)"},
    {"VaryNotANumber", "vary", "capacity=uniform(1,x)", "'x' is not a finite number"},
    {"VaryUniformReversed", "vary", "capacity=uniform(2,1)", "uniform needs LOW < HIGH"},
    {"VaryUniformEmpty", "vary", "capacity=uniform(2,2)", "uniform needs LOW < HIGH"},
    {"VaryUniformOverflow", "vary", "capacity=uniform(-1e308,1e308)", "HIGH - LOW is not a finite number"},
    {"VaryLogUniformFromZero", "vary", "capacity=loguniform(0,1)", "loguniform needs 0 < LOW < HIGH"},
    {"VaryNormalZeroSd", "vary", "capacity=normal(1,0)", "normal needs SD > 0"},
    {"VaryNormalNegativeSd", "vary", "capacity=normal(1,-1)", "normal needs SD > 0"},
    {"VaryUnknownName", "vary", "k9=normal(1,1)", "'k9' is neither a parameter nor a variable"},
    {"VaryNameTwice", "vary", "prey=normal(1,1) prey=uniform(0,1)", "'prey' is varied twice"},
    {"SamplesZero", "samples", "0", "the count must be a whole number from 1 to 100000000"},
    {"CsvEmpty", "csv", "", "m.csv: no header"},
    {"CsvOnlyComments", "csv", "# nothing\n\n", "m.csv: no header"},
    {"CsvHeaderOnly", "csv", "capacity\n", "m.csv: a header and no members"},
    {"CsvIndexColumn", "csv", ",capacity\n0,1\n", "m.csv:1: column 1 has no name (a row index?"},
    {"CsvEmptyName", "csv", "capacity,,prey\n1,2,3\n", "m.csv:1: column 2 has no name"},
    {"CsvUnknownName", "csv", "capacity,wolves\n1,2\n", "m.csv:1: 'wolves' is neither a parameter"},
    {"CsvNameTwice", "csv", "prey,prey\n1,2\n", "m.csv:1: 'prey' names two columns"},
    {"CsvShortRow", "csv", "prey,capacity\n1,2\n3\n", "m.csv:3: 1 fields where the header has 2"},
    {"CsvLongRow", "csv", "prey\n1,2\n", "m.csv:2: 2 fields where the header has 1"},
    {"CsvNotANumber", "csv", "prey,capacity\n1,abc\n", "m.csv:2: column 'capacity' holds 'abc', not a finite number"},
    {"CsvEmptyField", "csv", "prey,capacity\n\n\n1,\n", "m.csv:4: column 'capacity' holds '', not a finite number"},
    {"CsvInfinite", "csv", "prey\n-inf\n", "m.csv:2: column 'prey' holds '-inf', not a finite number"},
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Splits at each single blank, so an empty text gives one empty word, and two blanks in a row give
// an empty word between them. Nothing is dropped; the parsers see the text as it stands.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(' ', start);
        // With no further blank, end is npos and the length is far too large; substr cuts it off
        // at the end of the text.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Parsing and building the members share one try block, since the refusal may come from either.
// parse_sweep and parse_variation never see the model, so an unknown name can be refused only once
// the inputs are passed along. An exception other than InputError is not caught here, and
// GoogleTest reports it as a failure.
TEST_P(BadInput, IsRefusedWithOneLine) {
    const BadInputCase& c = GetParam();
    const std::string kind = c.kind;
    const ModelInputs in = predator_prey_inputs();
    try {
        if (kind == "sweep") {
            std::vector<Sweep> sweeps;
            for (const std::string& w : words(c.text)) sweeps.push_back(parse_sweep(w));
            sweep_members(in, sweeps);
        } else if (kind == "vary") {
            std::vector<Variation> variations;
            for (const std::string& w : words(c.text)) variations.push_back(parse_variation(w));
            sample_members(in, 10, variations, 1);
        } else if (kind == "samples") {
            // No variations are given, so the count is the only thing to refuse.
            sample_members(in, std::stoul(c.text), {}, 1);
        } else {
            members_from_csv(in, c.text, "m.csv");
        }
        // Reached only if nothing threw. FAIL records the failure and returns from the test.
        FAIL() << "accepted: " << c.text;
    } catch (const InputError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// The lambda names each case after its row, as in Table/BadInput.IsRefusedWithOneLine/CsvEmpty, so
// a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(bad_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnsembleMembersFile, AMissingFileIsAInputError) {
    try {
        read_members_file(predator_prey_inputs(), "no-such-folder/members.csv");
        FAIL();
    } catch (const InputError& e) {
        // The whole message is compared, path and system reason included.
        EXPECT_STREQ(e.what(), "cannot read the members file 'no-such-folder/members.csv': "
                               "No such file or directory");
    }
}

} // namespace
} // namespace kestrel::test
