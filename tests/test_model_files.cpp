// Model files: what a good file means (order of the state, auxiliaries in
// dependency order, autonomy), a table of bad files with the one-line
// message each gets, and malformed variants of the example models that must
// end in such a message or a working model, never in anything else.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kestrel/models/model.hpp"
#include "models/model_support.hpp"

namespace kestrel::test {
namespace {

using models::Model;
using models::ModelError;
using models::parse_model_text;

// A small sound model; the bad files below are variants of it.
constexpr const char* decay = R"m(name = "decay"
time = [0.0, 1.0]
[parameters]
k = 0.5
[variables]
x = 1.0
y = 0.0
[auxiliaries]
r = "k*x"
[equations]
"dx/dt" = "-r"
"dy/dt" = "r"
)m";

std::vector<double> rhs_at(const Model& m, double t, const std::vector<double>& y) {
    const host::Problem p = m.problem();
    std::vector<double> out(m.size());
    p.f(t, y, out);
    return out;
}

TEST(ModelFile, ReadsNamesValuesAndEquations) {
    const Model m = parse_model_text(decay, "decay.toml");
    EXPECT_EQ(m.origin, models::Origin::file);
    EXPECT_EQ(m.name, "decay");
    EXPECT_EQ(m.variables, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(m.initial, (std::vector<double>{1.0, 0.0}));
    ASSERT_EQ(m.parameters.size(), 1u);
    EXPECT_EQ(m.parameters[0].name, "k");
    EXPECT_EQ(m.parameters[0].value, 0.5);
    EXPECT_EQ(m.t0, 0.0);
    EXPECT_EQ(m.t_end, 1.0);
    EXPECT_FALSE(m.stiff);
    EXPECT_TRUE(m.autonomous);
    EXPECT_FALSE(m.has_jacobian);
    // f = (-k x, k x) exactly: one product each.
    EXPECT_EQ(rhs_at(m, 0.0, {2.0, 3.0}), (std::vector<double>{-1.0, 1.0}));
    const host::Problem twice = m.problem(std::vector<double>{1.0});
    std::vector<double> out(2);
    twice.f(0.0, std::vector<double>{2.0, 3.0}, out);
    EXPECT_EQ(out, (std::vector<double>{-2.0, 2.0}));
}

// The state vector follows the order of [variables] in the file, not the
// alphabetical order of the TOML table; auxiliaries may use others defined
// further down; a file without a name takes its stem.
TEST(ModelFile, StateInFileOrderAuxiliariesInDependencyOrder) {
    const Model m = parse_model_text(R"m(time = [0, 2]
[variables]
zeta = 1
alpha = 2
mu = 3
[auxiliaries]
total = "half + half"
half = "0.5 * scale"
scale = "zeta + alpha + mu"
[equations]
"dmu/dt" = "total"
"dzeta/dt" = "-zeta"
"dalpha/dt" = "half"
)m", "dir/three.toml");
    EXPECT_EQ(m.name, "three");
    EXPECT_EQ(m.variables, (std::vector<std::string>{"zeta", "alpha", "mu"}));
    EXPECT_EQ(m.initial, (std::vector<double>{1.0, 2.0, 3.0}));
    // scale = 6, half = 3, total = 6: dyadic values, exact.
    EXPECT_EQ(rhs_at(m, 0.0, {1.0, 2.0, 3.0}), (std::vector<double>{-1.0, 3.0, 6.0}));
}

// t makes a model non-autonomous also through an auxiliary, and also when
// only the Jacobian uses it; df/dt is then left to differences.
TEST(ModelFile, TimeDependenceIsFoundThroughAuxiliaries) {
    const char* through_auxiliary = R"m(time = [0, 1]
[variables]
x = 0
[auxiliaries]
drive = "cos(t)"
[equations]
"dx/dt" = "drive"
)m";
    const Model a = parse_model_text(through_auxiliary, "a.toml");
    EXPECT_FALSE(a.autonomous);
    EXPECT_FALSE(static_cast<bool>(a.problem().time_derivative));
    EXPECT_EQ(rhs_at(a, 0.0, {5.0})[0], 1.0);

    const Model b = parse_model_text(R"m(time = [0, 1]
[variables]
x = 0
[equations]
"dx/dt" = "-x"
[jacobian."dx/dt"]
x = "-1 + 0*t"
)m", "b.toml");
    EXPECT_FALSE(b.autonomous);

    const Model c = parse_model_text(decay, "c.toml");
    ASSERT_TRUE(static_cast<bool>(c.problem().time_derivative));
    std::vector<double> ft = {7.0, 7.0};
    c.problem().time_derivative(0.0, std::vector<double>{1.0, 1.0}, ft);
    EXPECT_EQ(ft, (std::vector<double>{0.0, 0.0})); // autonomous: df/dt = 0
}

// Jacobian and df/dt entries not given are zero; given ones are evaluated
// with the auxiliaries they use.
TEST(ModelFile, JacobianEntriesNotGivenAreZero) {
    const Model m = parse_model_text(R"m(time = [0, 1]
[parameters]
k = 3
[variables]
x = 1
y = 2
[auxiliaries]
kx = "k*x"
[equations]
"dx/dt" = "-kx*x"
"dy/dt" = "t*kx"
[jacobian."dx/dt"]
x = "-2*kx"
[jacobian."dy/dt"]
x = "t*k"
[time_derivative]
"dy/dt" = "kx"
)m", "j.toml");
    EXPECT_TRUE(m.has_jacobian);
    EXPECT_TRUE(m.has_time_derivative);
    const host::Problem p = m.problem();
    std::vector<double> J(4, 99.0), ft(2, 99.0);
    p.jacobian(2.0, std::vector<double>{1.0, 5.0}, J);
    p.time_derivative(2.0, std::vector<double>{1.0, 5.0}, ft);
    EXPECT_EQ(J, (std::vector<double>{-6.0, 6.0, 0.0, 0.0})); // column-major
    EXPECT_EQ(ft, (std::vector<double>{0.0, 3.0}));
}

// A model whose f is longer than the expression library takes in one
// expression list: 800 variables, x_i' = -a_i + a_(i-1)/2 with a_i = k x_i,
// interpreted in chunks, and compiled.
TEST(ModelFile, LongProgramsAreEvaluatedInChunks) {
    constexpr int n = 800;
    std::string text = "time = [0, 1]\n[parameters]\nk = 0.25\n[variables]\n";
    for (int i = 0; i < n; ++i) text += "x" + std::to_string(i) + " = 1\n";
    text += "[auxiliaries]\n";
    for (int i = 0; i < n; ++i) text += "a" + std::to_string(i) + " = \"k*x" + std::to_string(i) + "\"\n";
    text += "[equations]\n";
    for (int i = 0; i < n; ++i) {
        text += "\"dx" + std::to_string(i) + "/dt\" = \"-a" + std::to_string(i) +
                (i > 0 ? " + 0.5*a" + std::to_string(i - 1) : std::string()) + "\"\n";
    }
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) y[static_cast<std::size_t>(i)] = i % 8; // dyadic results, exact
    for (const models::Evaluator e : {models::Evaluator::interpreted, models::Evaluator::automatic}) {
        const Model m = parse_model_text(text, "long.toml", e);
        const std::vector<double> f = rhs_at(m, 0.0, y);
        for (int i = 0; i < n; ++i) {
            const double expected = -0.25 * (i % 8) + (i > 0 ? 0.125 * ((i - 1) % 8) : 0.0);
            ASSERT_EQ(f[static_cast<std::size_t>(i)], expected)
                << models::evaluator_name(m.evaluator) << ", component " << i;
        }
    }
}

struct BadFile {
    const char* name;
    std::string text;
    int line;                // 0: the message has the file but no line
    const char* expected;    // part of the message
};

std::ostream& operator<<(std::ostream& os, const BadFile& b) { return os << b.name; }

// `decay` with `from` replaced by `to` (which must occur).
std::string edited(const std::string& from, const std::string& to) {
    std::string text = decay;
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the model");
    return text.replace(at, from.size(), to);
}

const BadFile bad_files[] = {
    {"toml_syntax", edited("k = 0.5", "k = = 0.5"), 4, "bad.toml:4:"},
    {"toml_duplicate_key", edited("y = 0.0", "x = 0.0"), 7, "x"},
    {"unknown_name_in_equation", edited("\"r\"\n", "\"r + q\"\n"), 12,
     "unknown name 'q' in the equation 'dy/dt'"},
    {"unknown_name_in_auxiliary", edited("k*x", "k*z"), 9, "unknown name 'z' in the auxiliary 'r'"},
    {"unknown_function", edited("k*x", "k*foo(x)"), 9, "unknown name 'foo'"},
    {"auxiliary_cycle", edited("r = \"k*x\"", "r = \"s\"\ns = \"k*r\""), 9,
     "the auxiliary 'r' depends on itself: r -> s -> r"},
    {"auxiliary_cycle_with_a_user",
     edited("r = \"k*x\"", "r = \"b\"\na = \"b*k\"\nb = \"a\""), 10,
     "the auxiliary 'a' depends on itself: a -> b -> a"},
    {"auxiliary_uses_itself", edited("k*x", "k*r"), 9, "'r' depends on itself: r -> r"},
    {"missing_equation", edited("\"dy/dt\" = \"r\"\n", ""), 7,
     "no equation \"dy/dt\" for the state variable 'y'"},
    {"equation_of_unknown_variable", edited("\"dy/dt\"", "\"dz/dt\""), 12,
     "'dz/dt' names no state variable 'z'"},
    {"equation_key_not_a_derivative", edited("\"dy/dt\"", "y"), 12,
     "key 'y' in [equations] must read 'd<variable>/dt'"},
    {"division_the_parser_rejects", edited("\"-r\"", "\"-r/\""), 11,
     "the equation 'dx/dt' does not parse: Unexpected end of expression"},
    {"empty_expression", edited("\"-r\"", "\"\""), 11, "the equation 'dx/dt' does not parse"},
    {"list_of_expressions", edited("\"-r\"", "\"-r, 1\""), 11, "must be one expression"},
    {"assignment", edited("\"-r\"", "\"x = 2\""), 11, "must not assign"},
    {"reserved_variable_name", edited("y = 0.0", "sin = 0.0"), 7, "variable name 'sin' is reserved"},
    {"time_as_variable", edited("y = 0.0", "t = 0.0"), 7, "variable name 't' is reserved"},
    {"name_not_an_identifier", edited("y = 0.0", "2y = 0.0"), 7, "'2y' is not a name"},
    {"parameter_and_variable", edited("y = 0.0", "k = 0.0"), 7, "variable 'k' is already a parameter"},
    {"initial_value_not_a_number", edited("y = 0.0", "y = \"0\""), 7,
     "initial value of 'y' must be a number"},
    {"initial_value_infinite", edited("y = 0.0", "y = inf"), 7, "initial value of 'y' must be finite"},
    {"expression_not_a_string", edited("\"k*x\"", "3"), 9, "auxiliary 'r' must be a string"},
    {"missing_time", edited("time = [0.0, 1.0]\n", ""), 0, "bad.toml: missing 'time = [start, end]'"},
    {"time_one_number", edited("[0.0, 1.0]", "[1.0]"), 2, "'time' must be [start, end]"},
    {"time_empty_interval", edited("[0.0, 1.0]", "[1.0, 1.0]"), 2, "start != end"},
    {"time_not_finite", edited("[0.0, 1.0]", "[0.0, nan]"), 2, "'time' must be finite"},
    {"unknown_key", edited("name = \"decay\"", "name = \"decay\"\nequation = 1"), 2,
     "unknown key 'equation'"},
    {"stiff_not_boolean", edited("name = \"decay\"", "stiff = 1"), 1, "'stiff' must be true or false"},
    {"no_variables", edited("x = 1.0\ny = 0.0\n", ""), 5, "[variables] declares no state variable"},
    {"missing_variables", edited("[variables]\nx = 1.0\ny = 0.0\n", ""), 0, "missing [variables]"},
    {"jacobian_of_unknown_variable", std::string(decay) + "[jacobian.\"dx/dt\"]\nz = \"1\"\n", 14,
     "[jacobian] entry 'z' of 'dx/dt' names no state variable"},
    {"jacobian_entry_does_not_parse", std::string(decay) + "[jacobian.\"dx/dt\"]\nx = \"-k*\"\n", 14,
     "the Jacobian entry d(dx/dt)/dx does not parse"},
    {"reference_lacks_a_variable", std::string(decay) + "[reference]\nx = 0.6\n", 13,
     "[reference] lacks the state variable 'y'"},
    {"name_too_long_for_the_library", edited("y = 0.0", std::string(101, 'y') + " = 0.0"), 7,
     "is longer than 100 characters"},
    {"expression_too_long_for_the_library", edited("\"-r\"", "\"-r" + std::string(20000, ' ') + "\""),
     11, "the equation 'dx/dt' is longer than"},
    {"nul_in_an_expression", edited("\"-r\"", "\"-r\\u0000 + anything\""), 11,
     "the equation 'dx/dt' contains a NUL character"},
    {"evaluator_unknown", edited("name = \"decay\"", "name = \"decay\"\nevaluator = \"fast\""), 2,
     "'evaluator' must be \"compiled\" or \"interpreted\""},
    {"control_character_in_a_key", edited("\"dy/dt\"", "\"d\\u0007y/dt\""), 12,
     "[equations] 'd\\x07y/dt' names no state variable"},
};

class BadModelFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadModelFile, OneLineMessageWithFileLineAndName) {
    const BadFile& b = GetParam();
    try {
        parse_model_text(b.text, "bad.toml");
        FAIL() << "accepted";
    } catch (const ModelError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find(b.expected), std::string::npos) << message;
        EXPECT_EQ(e.file(), "bad.toml");
        EXPECT_EQ(e.line(), b.line) << message;
        const std::string prefix =
            b.line > 0 ? "bad.toml:" + std::to_string(b.line) + ":" : std::string("bad.toml: ");
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadModelFile, ::testing::ValuesIn(bad_files),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelFile, MissingFileIsReported) {
    EXPECT_THROW(models::load_model_file("no/such/model.toml"), ModelError);
    try {
        models::load_model("no/such/model.toml");
        FAIL();
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("no such file"), std::string::npos) << e.what();
    }
}

// Malformed input: every variant of the example models below must either
// load, with functions that evaluate, or fail with a ModelError. Anything
// else (another exception, a crash, a hang) fails the test.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Tally {
    long loaded = 0;
    long refused = 0;
};

void try_variant(const std::string& text, Tally& tally) {
    try {
        const Model m = parse_model_text(text, "variant.toml");
        const host::Problem p = m.problem();
        std::vector<double> out(m.size()), J(m.size() * m.size());
        p.f(m.t0, m.initial, out);
        if (p.jacobian) p.jacobian(m.t0, m.initial, J);
        if (p.time_derivative) p.time_derivative(m.t0, m.initial, out);
        ++tally.loaded;
    } catch (const ModelError& e) {
        ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        ++tally.refused;
    }
}

class MalformedModel : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedModel, LoadsOrFailsWithAModelError) {
    const std::string text = read(example_model(GetParam()));
    ASSERT_FALSE(text.empty());
    std::vector<std::size_t> line_starts = {0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') line_starts.push_back(i + 1);
    }
    // Larger files are sampled more sparsely, for a bounded run time: some
    // 200 cuts and 50 places of insertion per file.
    Tally tally;
    for (std::size_t cut = 0; cut < text.size(); cut += 1 + text.size() / 200) {
        try_variant(text.substr(0, cut), tally);
    }
    for (std::size_t l = 0; l + 1 < line_starts.size(); ++l) {
        const std::size_t begin = line_starts[l], end = line_starts[l + 1];
        std::string without = text;
        without.erase(begin, end - begin);
        try_variant(without, tally);
        std::string doubled = text;
        doubled.insert(begin, text.substr(begin, end - begin));
        try_variant(doubled, tally);
    }
    const std::string inserts[] = {"\"", "[", "]", "=", "(", ")", "*", ",", "#", "\n", std::string(1, '\0'),
                                   "\xff", "{", "\\", "1e999", "/0", "x", "t", "^"};
    for (std::size_t at = 0; at < text.size(); at += 1 + text.size() / 50) {
        for (const std::string& s : inserts) {
            std::string variant = text;
            variant.insert(at, s);
            try_variant(variant, tally);
            variant = text;
            variant.replace(at, 1, s);
            try_variant(variant, tally);
        }
    }
    // Both outcomes occur, so the variants do reach the checks.
    EXPECT_GT(tally.loaded, 0);
    EXPECT_GT(tally.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, MalformedModel, ::testing::ValuesIn(example_models), example_name);

} // namespace
} // namespace kestrel::test
