// Model files compiled to native code against the same files interpreted by
// the expression library: the example models, a table of expressions that
// covers the grammar, every function and the library's special cases, and
// generated expressions; what falls back to the interpreter, and why; and
// that no text of a model file reaches the generated C source.
//
// Agreement is exact (a == b, or both NaN; the sign of a zero is not
// compared: the library computes k*x as x*k + 0) wherever both evaluate the
// same operations in the same order. The library rewrites a few sums and
// products of a variable and constants before it runs them (k*x/2 becomes
// x*(k/2)); those rows of the table are compared to 4 eps of the size of
// their terms, which bounds the rounding of either order.
#include <gtest/gtest.h>
#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "c_source.hpp"
#include "definition.hpp"
#include "expressions.hpp"
#include "kestrel/models/model.hpp"
#include "models/model_support.hpp"
#include "native_code.hpp"

namespace kestrel::test {
namespace {

using models::Evaluator;
using models::Model;
using models::parse_model_text;
constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Without the code generator in the build there is nothing to compare.
#define REQUIRE_CODE_GENERATOR()                  \
    if (!models::detail::NativeCode::available()) \
    GTEST_SKIP() << "no code generator in this "  \
                    "build"

struct Evaluations {
    std::vector<double> f, J, ft;
};

Evaluations evaluate(const host::Problem& p, double t, const std::vector<double>& y) {
    Evaluations e;
    e.f.assign(p.n, 0.0);
    p.f(t, y, e.f);
    if (p.jacobian) {
        e.J.assign(p.n * p.n, 0.0);
        p.jacobian(t, y, e.J);
    }
    if (p.time_derivative) {
        e.ft.assign(p.n, 0.0);
        p.time_derivative(t, y, e.ft);
    }
    return e;
}

// Equal entry by entry, but for the entries in `regrouped`, which are
// within 4 eps of the interpreted value (their terms have one sign).
void expect_same(const std::vector<double>& got, const std::vector<double>& want, const char* what,
                 std::initializer_list<std::size_t> regrouped = {}) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::find(regrouped.begin(), regrouped.end(), i) != regrouped.end()) {
            EXPECT_LE(std::fabs(got[i] - want[i]), 4 * eps * std::fabs(want[i])) << what << "[" << i << "]";
            continue;
        }
        EXPECT_TRUE(same(got[i], want[i]))
            << what << "[" << i << "]: " << got[i] << " compiled, " << want[i] << " interpreted";
    }
}

class ExampleEvaluators : public ::testing::TestWithParam<const char*> {};

// f, df/dy and df/dt of each example, compiled and interpreted, at the
// initial state and at points scattered around it over three decades, at
// several times: exactly equal, but for the one entry whose expression the
// library regroups: d(dO3/dt)/dO3 = -k2*NO - k16 - k17 - k23*NO2 of the
// pollution model (J[3 + 20*3]), where it adds -k16 - k17 first.
TEST_P(ExampleEvaluators, CompiledAndInterpretedAgree) {
    REQUIRE_CODE_GENERATOR();
    const std::string file = example_model(GetParam());
    const Model compiled = models::load_model(file, {}, Evaluator::compiled);
    const Model interpreted = models::load_model(file, {}, Evaluator::interpreted);
    ASSERT_EQ(compiled.evaluator, Evaluator::compiled) << compiled.evaluator_note;
    EXPECT_EQ(compiled.evaluator_note, "");
    ASSERT_EQ(interpreted.evaluator, Evaluator::interpreted);
    EXPECT_EQ(interpreted.evaluator_note, "");
    // Parameters away from the defaults too.
    std::vector<double> parameters = compiled.default_parameters();
    for (double& v : parameters) v *= 1.3;
    for (const auto& values : {compiled.default_parameters(), parameters}) {
        const host::Problem a = compiled.problem(values), b = interpreted.problem(values);
        std::mt19937 engine(7);
        std::uniform_real_distribution<double> decades(-1.5, 1.5);
        for (int s = 0; s < 60; ++s) {
            std::vector<double> y = compiled.initial;
            if (s > 0) {
                for (double& v : y) v = (v == 0.0 ? 1e-3 : v) * std::pow(10.0, decades(engine));
            }
            const double t = compiled.t0 + (compiled.t_end - compiled.t0) * s / 60.0;
            const Evaluations x = evaluate(a, t, y), z = evaluate(b, t, y);
            expect_same(x.f, z.f, "f");
            if (std::string(GetParam()) == "pollution.toml") {
                expect_same(x.J, z.J, "df/dy", {3 + 20 * 3});
            } else {
                expect_same(x.J, z.J, "df/dy");
            }
            expect_same(x.ft, z.ft, "df/dt");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleEvaluators, ::testing::ValuesIn(example_models), example_name);

// The model of the expression table: three variables, four parameters (n is
// an exponent that the library treats as a constant) and an auxiliary; the
// expression is dx/dt, the size of its terms dy/dt.
std::string table_model(const std::string& expression, const std::string& scale) {
    return "time = [0, 1]\n[parameters]\nk = 0.75\nn = 3\nhalf = 0.5\nzero = 0\n"
           "[variables]\nx = 1\ny = 2\nz = 3\n[auxiliaries]\nw = \"x*y - z\"\n[equations]\n"
           "\"dx/dt\" = \"" +
           expression + "\"\n\"dy/dt\" = \"" + scale + "\"\n\"dz/dt\" = \"0\"\n";
}

struct Row {
    const char* expression;
    const char* scale; // null: exact
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.expression; }

const Row table[] = {
    // Operators and how they bind.
    {"x + y * z", nullptr},
    {"x - y - z", nullptr},
    {"x - (y - z)", nullptr},
    {"x / y / z", nullptr},
    {"x / (y / z)", nullptr},
    {"x * y / z * x", nullptr},
    {"-x * y", nullptr},
    {"-(x * y)", nullptr},
    {"-x^2", nullptr},
    {"(-x)^2", nullptr},
    {"2^-x*y", nullptr},
    {"x^y^z", nullptr},
    {"-(-x)", nullptr},
    {"+x - +y", nullptr},
    {"x--y", nullptr},
    {"x*-y", nullptr},
    {"x/-y*z", nullptr},
    {"-x+y", nullptr},
    {"1 - x/y", nullptr},
    {"x - (y + z) - (x - (y - z))", nullptr},
    // Powers: a name to 0..4 is a product, to another constant (a parameter,
    // a folded expression) the same test at run time, anything else pow.
    {"x^0", nullptr},
    {"x^1", nullptr},
    {"x^2", nullptr},
    {"x^3", nullptr},
    {"x^4", nullptr},
    {"x^5", nullptr},
    {"x^0.5", nullptr},
    {"x^-1", nullptr},
    {"x^-2", nullptr},
    {"x^n", nullptr},
    {"x^(n+1)", nullptr},
    {"x^(2*half)", nullptr},
    {"x^zero", nullptr},
    {"w^2", nullptr},
    {"t^3", nullptr},
    {"k^2", nullptr},
    {"k^x", nullptr},
    {"(x+y)^2", nullptr},
    {"(x*y)^3", nullptr},
    {"x^2^2", nullptr},
    {"2^x^2", nullptr},
    {"x^(y^0)", nullptr},
    {"x^+2", nullptr},
    {"x^-x", nullptr},
    {"x^sin(zero)", nullptr},
    {"x^sum(2)", nullptr},
    {"y / x^2", nullptr},
    {"-(x^3)*y", nullptr},
    // Comparisons and logic give 1 or 0.
    {"x < y", nullptr},
    {"x <= y", nullptr},
    {"x > y", nullptr},
    {"x >= y", nullptr},
    {"x == y", nullptr},
    {"x != y", nullptr},
    {"x < y == z < x", nullptr},
    {"x < y + z", nullptr},
    {"(x < y) / (z > x)", nullptr},
    {"x < y < z", nullptr},
    {"x && y", nullptr},
    {"x || y", nullptr},
    {"x > 0 && y > 0 || z > 0", nullptr},
    {"x || y && z", nullptr},
    {"-(x < y)", nullptr},
    // Choices, nested either way.
    {"x > y ? x : y", nullptr},
    {"x ? y : z", nullptr},
    {"x > 0 ? y > 0 ? 1 : 2 : 3", nullptr},
    {"x > 0 ? 1 : y > 0 ? 2 : 3", nullptr},
    {"x < 0 ? -x : x^2", nullptr},
    {"(x > y ? x : y) * 2", nullptr},
    {"x + (y > 0 ? y : -y) * z", nullptr},
    {"min(x > 0 ? x : y, z)", nullptr},
    {"x > 0 ? y : z + 1", nullptr},
    // Every function.
    {"sin(x)", nullptr},
    {"cos(x)", nullptr},
    {"tan(x)", nullptr},
    {"asin(x)", nullptr},
    {"acos(x)", nullptr},
    {"atan(x)", nullptr},
    {"atan2(x, y)", nullptr},
    {"sinh(x)", nullptr},
    {"cosh(x)", nullptr},
    {"tanh(x)", nullptr},
    {"asinh(x)", nullptr},
    {"acosh(x)", nullptr},
    {"atanh(x)", nullptr},
    {"log2(x)", nullptr},
    {"log10(x)", nullptr},
    {"log(x)", nullptr},
    {"ln(x)", nullptr},
    {"exp(x)", nullptr},
    {"sqrt(x)", nullptr},
    {"sign(x)", nullptr},
    {"rint(x)", nullptr},
    {"abs(x)", nullptr},
    {"sum(x)", nullptr},
    {"sum(x, y, z, t)", nullptr},
    {"avg(x, y, z)", nullptr},
    {"min(x, y, z)", nullptr},
    {"max(x, y, z)", nullptr},
    {"min(x)", nullptr},
    {"max(y, x)", nullptr},
    {"exp(-k*t)*sin(2*_pi*t)", nullptr},
    // Constants, numbers in each form the library reads, white space.
    {"_pi", nullptr},
    {"_e", nullptr},
    {".5 * x", nullptr},
    {"5. * x", nullptr},
    {"1e-320 * x", nullptr},
    {"1.7976931348623157e308 * half", nullptr},
    {"0.1 + x", nullptr},
    {"123456789012345678901234567890 * x", nullptr},
    {"1E3 + 2.5e+2 + 7e-1 + 0.000001", nullptr},
    {"x\\t+\\ny", nullptr},
    {" ( x ) ", nullptr},
    {"w * w - w", nullptr},
    // Forms the library rewrites before it runs them.
    {"k*x/2", "abs(k*x)"},
    {"x*k*half", "abs(x*k)"},
    {"x + 1 + 2", "abs(x) + 3"},
    {"k*x + half*x", "abs(k*x) + abs(half*x)"},
    {"2*(3*x + 1)", "6*abs(x) + 2"},
    {"x - k*x", "abs(x) + abs(k*x)"},
};

class ExpressionTable : public ::testing::TestWithParam<Row> {};

TEST_P(ExpressionTable, CompiledComputesWhatTheLibraryComputes) {
    REQUIRE_CODE_GENERATOR();
    const Row& row = GetParam();
    const std::string text = table_model(row.expression, row.scale ? row.scale : "0");
    const Model compiled = parse_model_text(text, "table.toml", Evaluator::compiled);
    const Model interpreted = parse_model_text(text, "table.toml", Evaluator::interpreted);
    ASSERT_EQ(compiled.evaluator, Evaluator::compiled) << compiled.evaluator_note;
    const host::Problem a = compiled.problem(), b = interpreted.problem();
    // Ordinary values, some of them with rounding in every product, and for
    // the exact rows the special ones as well.
    std::vector<double> values = {-2.5, -1.0, -0.0, 0.0,       0.5,  1.0,    3.0,    7.25,
                                  1e-3, 1e3,  0.1,  1.0 / 3.0, -1.1, 12.345, 2.2e-5, -0.7};
    if (row.scale == nullptr) {
        for (const double v : {nan, inf, -inf, 1e300, -1e-310}) values.push_back(v);
    }
    std::mt19937 engine(11);
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    std::vector<double> fa(3), fb(3);
    for (int s = 0; s < 300; ++s) {
        const std::vector<double> y = {values[pick(engine)], values[pick(engine)], values[pick(engine)]};
        const double t = values[pick(engine)];
        a.f(t, y, fa);
        b.f(t, y, fb);
        if (row.scale == nullptr) {
            ASSERT_TRUE(same(fa[0], fb[0]))
                << row.expression << " at x = " << y[0] << ", y = " << y[1] << ", z = " << y[2]
                << ", t = " << t << ": " << fa[0] << " compiled, " << fb[0] << " interpreted";
        } else {
            ASSERT_LE(std::fabs(fa[0] - fb[0]), 4 * eps * fb[1])
                << row.expression << " at x = " << y[0] << ": " << fa[0] << " against " << fb[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ExpressionTable, ::testing::ValuesIn(table));

// _pi is the double nearest to pi with either evaluator.
TEST(ModelConstants, PiIsTheNearestDouble) {
    const std::string text = table_model("_pi", "_e");
    for (const Evaluator e : {Evaluator::compiled, Evaluator::interpreted}) {
        std::vector<double> f(3);
        parse_model_text(text, "pi.toml", e).problem().f(0.0, std::vector<double>{1.0, 1.0, 1.0}, f);
        EXPECT_EQ(f[0], std::numbers::pi) << models::evaluator_name(e);
        EXPECT_EQ(f[1], std::numbers::e) << models::evaluator_name(e);
    }
}

// Random expressions over the whole grammar (the library's power of a name
// by a constant aside, which it turns into products only when it
// optimises), compiled, against the library with its optimiser off, which
// evaluates exactly what is written: equal at every point, NaN and infinity
// included.
// (Pieces joined with append: g++ 12 warns falsely on chains of +.)
std::string join(std::initializer_list<std::string> pieces) {
    std::string out;
    for (const std::string& p : pieces) out.append(p);
    return out;
}

class Generator {
public:
    explicit Generator(unsigned seed) : engine_(seed) {}

    std::string expression(int depth) {
        const int form = depth <= 0 ? 0 : uniform(0, 9);
        switch (form) {
        case 0:
        case 1: return leaf();
        case 2: {
            // (The library takes no sign directly after another.)
            const std::string e = operand(depth - 1);
            return join({sign(), e[0] == '-' || e[0] == '+' ? join({"(", e, ")"}) : e});
        }
        case 3:
        case 4: return join({operand(depth - 1), space(), binary_op(), space(), operand(depth - 1)});
        case 5: {
            // A composite base, never a bare name.
            const std::string base = join({"(", operand(depth - 1), " ", binary_op(), " ", leaf(), ")"});
            return join({base, "^", uniform(0, 1) ? leaf() : join({"(", expression(depth - 1), ")"})});
        }
        case 6: return join({operand(depth - 1), " ? ", expression(depth - 1), " : ", expression(depth - 1)});
        default: return call(depth - 1);
        }
    }

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }

    std::string space() { return uniform(0, 3) == 0 ? "" : " "; }
    std::string sign() { return uniform(0, 4) == 0 ? "+" : "-"; }

    std::string operand(int depth) {
        const std::string e = expression(depth);
        return uniform(0, 2) == 0 && depth > 0 ? e : join({"(", e, ")"});
    }

    std::string leaf() {
        static const char* const names[] = {"x", "y", "z", "t", "k", "half", "w", "_pi"};
        static const char* const numbers[] = {"2", "0.5", ".25", "3.", "1e-3", "2.5E+2", "0", "7", "0.1"};
        return uniform(0, 2) == 0 ? numbers[uniform(0, 8)] : names[uniform(0, 7)];
    }

    std::string binary_op() {
        static const char* const ops[] = {"+", "-", "*",  "/",  "+",  "-",  "*",  "/",
                                          "<", ">", "<=", ">=", "==", "!=", "&&", "||"};
        return ops[uniform(0, 15)];
    }

    std::string call(int depth) {
        static const char* const one[] = {"sin",  "cos",  "tan",   "asin",  "acos",  "atan", "sinh",
                                          "cosh", "tanh", "asinh", "acosh", "atanh", "log2", "log10",
                                          "log",  "ln",   "exp",   "sqrt",  "sign",  "rint", "abs"};
        static const char* const many[] = {"sum", "avg", "min", "max"};
        const int kind = uniform(0, 5);
        if (kind == 0) return join({"atan2(", expression(depth), ", ", expression(depth), ")"});
        if (kind == 1) {
            std::string text = join({many[uniform(0, 3)], "(", expression(depth)});
            for (int k = uniform(0, 3); k > 0; --k) text.append(", ").append(expression(depth));
            return text.append(")");
        }
        return join({one[uniform(0, 20)], "(", expression(depth), ")"});
    }

    std::mt19937 engine_;
};

TEST(GeneratedExpressions, CompiledComputesWhatTheLibraryComputesUnoptimised) {
    REQUIRE_CODE_GENERATOR();
    constexpr int per_model = 40;
    Generator generate(2024);
    const std::vector<double> values = {-2.5, -1.0, -0.0,      0.0,  0.5,    1.0, 3.0, 1e-3,
                                        1e3,  0.1,  1.0 / 3.0, -1.1, 12.345, nan, inf, -inf};
    std::mt19937 engine(5);
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    for (int batch = 0; batch < 10; ++batch) {
        // 40 equations of the variables v0..v39, all of x, y, z (v0..v2), t,
        // the parameters k and half and the auxiliary w.
        std::vector<std::string> expressions;
        std::string text = "time = [0, 1]\n[parameters]\nk = 0.75\nhalf = 0.5\n[variables]\n";
        for (int i = 0; i < per_model; ++i) text.append("v").append(std::to_string(i)).append(" = 0\n");
        text += "[auxiliaries]\nx = \"v0\"\ny = \"v1\"\nz = \"v2\"\nw = \"x*y - z\"\n[equations]\n";
        for (int i = 0; i < per_model; ++i) {
            expressions.push_back(generate.expression(4));
            text.append("\"dv")
                .append(std::to_string(i))
                .append("/dt\" = \"")
                .append(expressions.back())
                .append("\"\n");
        }
        const Model m = parse_model_text(text, "generated.toml", Evaluator::compiled);
        ASSERT_EQ(m.evaluator, Evaluator::compiled) << m.evaluator_note;
        const host::Problem p = m.problem();

        double x = 0, y = 0, z = 0, t = 0, w = 0;
        std::vector<mu::Parser> reference(per_model);
        for (int i = 0; i < per_model; ++i) {
            mu::Parser& r = reference[static_cast<std::size_t>(i)];
            r.EnableOptimizer(false);
            r.DefineConst("_pi", std::numbers::pi);
            r.DefineConst("k", 0.75);
            r.DefineConst("half", 0.5);
            r.DefineVar("x", &x);
            r.DefineVar("y", &y);
            r.DefineVar("z", &z);
            r.DefineVar("t", &t);
            r.DefineVar("w", &w);
            r.SetExpr(expressions[static_cast<std::size_t>(i)]);
        }
        std::vector<double> state(per_model, 0.0), f(per_model);
        for (int s = 0; s < 40; ++s) {
            x = state[0] = values[pick(engine)];
            y = state[1] = values[pick(engine)];
            z = state[2] = values[pick(engine)];
            t = values[pick(engine)];
            w = x * y - z;
            p.f(t, state, f);
            for (int i = 0; i < per_model; ++i) {
                const double want = reference[static_cast<std::size_t>(i)].Eval();
                ASSERT_TRUE(same(f[static_cast<std::size_t>(i)], want))
                    << expressions[static_cast<std::size_t>(i)] << " at x = " << x << ", y = " << y
                    << ", z = " << z << ", t = " << t << ": " << f[static_cast<std::size_t>(i)]
                    << " compiled, " << want << " by the library";
            }
        }
    }
}

// What decides the evaluator: the caller, else the file, else compiled; a
// model the code generator cannot take is interpreted, with the reason.
TEST(EvaluatorChoice, CallerThenFileThenCompiled) {
    const std::string plain = table_model("-k*x", "0");
    const std::string asks_interpreted = "evaluator = \"interpreted\"\n" + plain;
    const std::string asks_compiled = "evaluator = \"compiled\"\n" + plain;
    const Evaluator best =
        models::detail::NativeCode::available() ? Evaluator::compiled : Evaluator::interpreted;
    EXPECT_EQ(parse_model_text(plain, "m.toml").evaluator, best);
    EXPECT_EQ(parse_model_text(asks_compiled, "m.toml").evaluator, best);
    EXPECT_EQ(parse_model_text(asks_interpreted, "m.toml").evaluator, Evaluator::interpreted);
    EXPECT_EQ(parse_model_text(asks_interpreted, "m.toml").evaluator_note, "");
    EXPECT_EQ(parse_model_text(asks_interpreted, "m.toml", Evaluator::compiled).evaluator, best);
    EXPECT_EQ(parse_model_text(plain, "m.toml", Evaluator::interpreted).evaluator, Evaluator::interpreted);
    const std::string described = models::describe(parse_model_text(plain, "m.toml"));
    if (best == Evaluator::compiled) {
        EXPECT_NE(described.find("evaluator   compiled to native code (TinyCC)"), std::string::npos)
            << described;
    } else {
        const Model m = parse_model_text(plain, "m.toml");
        EXPECT_NE(m.evaluator_note.find("this build has no code generator"), std::string::npos)
            << m.evaluator_note;
        EXPECT_NE(described.find("evaluator   interpreted (muparser)"), std::string::npos) << described;
    }
    EXPECT_EQ(models::describe(models::load_model("rober")).find("evaluator"), std::string::npos);
}

TEST(EvaluatorChoice, TooDeepForTheCodeGeneratorIsInterpreted) {
    REQUIRE_CODE_GENERATOR();
    // 150 nested parentheses: the library reads them, the code generator
    // stops at 100 levels.
    const std::string deep = std::string(150, '(') + "x" + std::string(150, ')') + " * 2";
    const Model m = parse_model_text(table_model(deep, "0"), "deep.toml");
    EXPECT_EQ(m.evaluator, Evaluator::interpreted);
    EXPECT_EQ(m.evaluator_note,
              "the expressions are interpreted: the code generator cannot take the equation "
              "'dx/dt': it nests deeper than 100 levels");
    EXPECT_NE(models::describe(m).find(m.evaluator_note), std::string::npos);
    std::vector<double> f(3);
    m.problem().f(0.0, std::vector<double>{1.5, 0.0, 0.0}, f);
    EXPECT_EQ(f[0], 3.0);
    // A long flat sum is no deep nesting.
    std::string sum = "x";
    for (int k = 0; k < 1500; ++k) sum += " + x";
    const Model flat = parse_model_text(table_model(sum, "0"), "flat.toml");
    EXPECT_EQ(flat.evaluator, Evaluator::compiled) << flat.evaluator_note;
    flat.problem().f(0.0, std::vector<double>{1.0, 0.0, 0.0}, f);
    EXPECT_EQ(f[0], 1501.0);
}

// A program of more auxiliaries than go on the stack keeps them in the
// scratch of each copy of the function: 5000 auxiliaries r_i = k*x_(i mod 3),
// f the sums of every third; compiled and interpreted agree, also on
// copies evaluated on two threads at once.
TEST(GeneratedCode, ManyAuxiliariesLiveInScratch) {
    REQUIRE_CODE_GENERATOR();
    constexpr int m = 5000;
    std::string text =
        "time = [0, 1]\n[parameters]\nk = 0.3\n[variables]\nx0 = 1\nx1 = 2\nx2 = "
        "3\n[auxiliaries]\n";
    std::string sums[3];
    for (int i = 0; i < m; ++i) {
        const std::string r = join({"r", std::to_string(i)});
        text.append(r)
            .append(" = \"k*x")
            .append(std::to_string(i % 3))
            .append(" + ")
            .append(std::to_string(i))
            .append("\"\n");
        sums[i % 3].append(sums[i % 3].empty() ? "" : " + ").append(r);
    }
    text.append("[equations]\n");
    for (int j = 0; j < 3; ++j)
        text.append("\"dx").append(std::to_string(j)).append("/dt\" = \"").append(sums[j]).append("\"\n");
    const Model compiled = parse_model_text(text, "many.toml", Evaluator::compiled);
    const Model interpreted = parse_model_text(text, "many.toml", Evaluator::interpreted);
    ASSERT_EQ(compiled.evaluator, Evaluator::compiled) << compiled.evaluator_note;
    const std::string source =
        models::detail::c_source(models::detail::compile(models::detail::read_definition(text, "many.toml")));
    EXPECT_NE(source.find("    s[4999] = "), std::string::npos);
    const std::vector<double> y = {0.1, -1.25, 7.5};
    const Evaluations want = evaluate(interpreted.problem(), 0.0, y);
    const host::Problem p = compiled.problem(), copy = p;
    Evaluations a, b;
    std::thread one([&] { a = evaluate(p, 0.0, y); });
    std::thread two([&] { b = evaluate(copy, 0.0, y); });
    one.join();
    two.join();
    expect_same(a.f, want.f, "f");
    expect_same(b.f, want.f, "f of the copy");
}

// The generated C is made of the translator's own vocabulary only: model
// files whose names are C keywords, the translator's own names or functions
// of the C library compile, agree with the interpreter, and none of those
// names appears in the source.
TEST(GeneratedSource, NoNameOfTheModelReachesIt) {
    REQUIRE_CODE_GENERATOR();
    const std::string text = R"m(time = [0, 1]
[parameters]
int = 2
system = 3
a0 = 0.5
[variables]
double = 1
return = 2
out = 3
p = 4
kx_sin = 5
main = 6
[auxiliaries]
static = "double*int + a0"
y = "static^2 - system"
[equations]
"ddouble/dt" = "-static"
"dreturn/dt" = "y*return"
"dout/dt" = "sin(out) + kx_sin"
"dp/dt" = "main > p ? main : p"
"dkx_sin/dt" = "system*kx_sin"
"dmain/dt" = "int"
)m";
    const Model compiled = parse_model_text(text, "names.toml", Evaluator::compiled);
    const Model interpreted = parse_model_text(text, "names.toml", Evaluator::interpreted);
    ASSERT_EQ(compiled.evaluator, Evaluator::compiled) << compiled.evaluator_note;
    const std::vector<double> y = {1.5, -2.0, 0.25, 4.0, 5.5, 3.0};
    expect_same(evaluate(compiled.problem(), 0.0, y).f, evaluate(interpreted.problem(), 0.0, y).f, "f");

    const auto definition = models::detail::read_definition(text, "names.toml");
    const std::string source = models::detail::c_source(models::detail::compile(definition));
    // The words of the functions: the argument and auxiliary names the
    // translator writes, its helpers, C's double, const and void, integers
    // (indices) and hexadecimal numbers (0x1.8p+1 reads as 0x1.8p and 1).
    const std::string functions = source.substr(source.find("void kx_f("));
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto in_word = [&](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
    };
    const auto allowed = [&](const std::string& w) {
        if (is_digit(w[0])) {
            return std::all_of(w.begin(), w.end(), is_digit) || (w.starts_with("0x") && w.ends_with("p"));
        }
        const bool auxiliary = w.size() > 1 && w[0] == 'a' && std::all_of(w.begin() + 1, w.end(), is_digit);
        return w == "t" || w == "y" || w == "p" || w == "out" || w == "s" || w == "double" || w == "const" ||
               w == "void" || w.starts_with("kx_") || auxiliary;
    };
    std::set<std::string> seen;
    for (std::size_t at = 0; at < functions.size();) {
        std::size_t end = at;
        while (end < functions.size() && in_word(functions[end])) ++end;
        if (end > at) seen.insert(functions.substr(at, end - at));
        at = end + 1;
    }
    for (const char* expected : {"kx_f", "out", "y", "p", "a0", "kx_sin"}) {
        EXPECT_EQ(seen.count(expected), 1u) << expected << " in\n" << functions;
    }
    for (const std::string& word : seen) {
        EXPECT_TRUE(allowed(word)) << "'" << word << "' in\n" << functions;
    }
    for (const char* name : {"int", "system", "return", "main", "static"}) {
        EXPECT_EQ(seen.count(name), 0u) << name;
    }
}

// Text that would be C, or would end or comment out the generated code, is
// refused when the file is read, with the place of the expression.
TEST(GeneratedSource, ExpressionsThatAreNotExpressionsAreRefused) {
    const char* const attempts[] = {
        "x; system(\\\"rm -rf /\\\")",
        "x /* y */",
        "x // y",
        "x); } int main(void) { return 0; } double q(double x) { return (x",
        "#include <stdio.h>",
        "\\\"x\\\"",
        "'x'",
        "x[0]",
        "&x",
        "x = 2",
        "{x}",
        "x \\\\ y",
        "__asm__(\\\"int3\\\")",
        "0x10",
        "1e5L",
        "x\\u0000; system(1)",
        "x\\u001b[2J",
    };
    for (const char* attempt : attempts) {
        const std::string text = table_model(attempt, "0");
        try {
            parse_model_text(text, "attempt.toml");
            ADD_FAILURE() << "accepted: " << attempt;
        } catch (const models::ModelError& e) {
            EXPECT_EQ(e.line(), 14) << attempt << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("the equation 'dx/dt'"), std::string::npos)
                << attempt << ": " << e.what();
        }
    }
}

// Models compiled on several threads at once (the compiler runs under a
// lock) evaluate like one compiled alone.
TEST(GeneratedCode, ModelsCompileOnSeveralThreadsAtOnce) {
    const Model alone = models::load_model(example_model("pollution.toml"));
    const std::vector<double> y(alone.size(), 0.125);
    const Evaluations want = evaluate(alone.problem(), 0.0, y);
    std::vector<Evaluations> got(4);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < got.size(); ++k) {
        threads.emplace_back([&, k] {
            for (int repeat = 0; repeat < 5; ++repeat) {
                got[k] = evaluate(models::load_model(example_model("pollution.toml")).problem(), 0.0, y);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Evaluations& e : got) {
        expect_same(e.f, want.f, "f");
        expect_same(e.J, want.J, "df/dy");
    }
}

} // namespace
} // namespace kestrel::test
