#include "c_source.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kestrel::models::detail {

namespace {

// The helpers mirror the expression library's definitions (muparser's
// MathImpl): abs keeps -0 and the sign of NaN as its (v >= 0) ? v : -v
// does, rint rounds halves up, asinh, acosh, atanh and log2 are its
// formulas, sum and avg add from zero in order, min and max keep the first
// of equal or unordered values as std::min and std::max do. kx_powv is its
// power of a name by a constant exponent: products for 0 to 4, pow else.
// No decimal point appears (the compiler reads decimal literals with strtod,
// which follows the locale).
constexpr std::string_view prelude =
    R"c(double kx_sin(double); double kx_cos(double); double kx_tan(double);
double kx_asin(double); double kx_acos(double); double kx_atan(double); double kx_atan2(double, double);
double kx_sinh(double); double kx_cosh(double); double kx_tanh(double);
double kx_log(double); double kx_log10(double); double kx_exp(double); double kx_sqrt(double);
double kx_floor(double); double kx_pow(double, double);
static double kx_abs(double v) { return v >= 0 ? v : -v; }
static double kx_sign(double v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
static double kx_rint(double v) { return kx_floor(v + 0x1p-1); }
static double kx_asinh(double v) { return kx_log(v + kx_sqrt(v * v + 1)); }
static double kx_acosh(double v) { return kx_log(v + kx_sqrt(v * v - 1)); }
static double kx_atanh(double v) { return 0x1p-1 * kx_log((1 + v) / (1 - v)); }
static double kx_log2(double v) { return kx_log(v) / kx_log(2); }
static double kx_sum(int n, const double *a) { double s = 0; int i; for (i = 0; i < n; ++i) s += a[i]; return s; }
static double kx_avg(int n, const double *a) { return kx_sum(n, a) / n; }
static double kx_min(int n, const double *a) { double m = a[0]; int i; for (i = 0; i < n; ++i) m = a[i] < m ? a[i] : m; return m; }
static double kx_max(int n, const double *a) { double m = a[0]; int i; for (i = 0; i < n; ++i) m = m < a[i] ? a[i] : m; return m; }
static double kx_powv(double b, double e) {
    if (e == 0) return 1;
    if (e == 1) return b;
    if (e == 2) return b * b;
    if (e == 3) return b * b * b;
    if (e == 4) return b * b * b * b;
    return kx_pow(b, e);
}
)c";

// How loosely an emitted expression may bind where it goes: as a term of a
// sum (anything but a bare comparison, which is always parenthesised), as a
// factor of a product, or as the operand of a sign.
enum class Level { sum, product, sign };

bool variadic(Function f) {
    return f == Function::sum || f == Function::avg || f == Function::min || f == Function::max;
}

const char* c_operator(Op op) {
    switch (op) {
    case Op::add: return " + ";
    case Op::subtract: return " - ";
    case Op::multiply: return " * ";
    case Op::divide: return " / ";
    case Op::less: return " < ";
    case Op::greater: return " > ";
    case Op::less_equal: return " <= ";
    case Op::greater_equal: return " >= ";
    case Op::equal: return " == ";
    case Op::not_equal: return " != ";
    case Op::power:
    case Op::logical_and:
    case Op::logical_or: break;
    }
    return "";
}

bool is_sum(const Node& n) {
    return n.kind == Node::Kind::binary && (n.op == Op::add || n.op == Op::subtract);
}
bool is_product(const Node& n) {
    return n.kind == Node::Kind::binary && (n.op == Op::multiply || n.op == Op::divide);
}

void append_number(std::string& out, double v) {
    // Exact: the binary digits of the double (numbers of an expression are
    // finite and not negative; a sign is a node of its own).
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::hex);
    out += "0x";
    out.append(buffer, result.ptr);
}

class Emitter {
public:
    // in_scratch: the auxiliaries are s[k] rather than locals a<k>.
    Emitter(const Tree& tree, std::string& out, bool in_scratch)
        : tree_(tree), out_(out), in_scratch_(in_scratch) {}

    void emit(std::size_t node, Level level, int depth) {
        if (depth > deepest_nesting) {
            throw Untranslatable("it nests deeper than " + std::to_string(deepest_nesting) + " levels");
        }
        const Node& n = tree_.nodes[node];
        switch (n.kind) {
        case Node::Kind::number: append_number(out_, n.value); return;
        case Node::Kind::time: out_ += "t"; return;
        case Node::Kind::variable: indexed("y[", n.index, "]"); return;
        case Node::Kind::parameter: indexed("p[", n.index, "]"); return;
        case Node::Kind::auxiliary:
            if (in_scratch_)
                indexed("s[", n.index, "]");
            else
                indexed("a", n.index, "");
            return;
        case Node::Kind::negate: {
            // A sign of a sign is written -(-x), never --x.
            const bool nested = tree_.nodes[n.operands[0]].kind == Node::Kind::negate;
            out_ += nested ? "-(" : "-";
            emit(n.operands[0], nested ? Level::sum : Level::sign, depth + 1);
            if (nested) out_ += ")";
            return;
        }
        case Node::Kind::binary: binary(node, level, depth); return;
        case Node::Kind::call: call(n, depth); return;
        case Node::Kind::choice:
            out_ += "((";
            emit(n.operands[0], Level::sum, depth + 1);
            out_ += ") != 0 ? (";
            emit(n.operands[1], Level::sum, depth + 1);
            out_ += ") : (";
            emit(n.operands[2], Level::sum, depth + 1);
            out_ += "))";
            return;
        }
    }

private:
    void indexed(const char* before, std::size_t index, const char* after) {
        out_ += before;
        out_ += std::to_string(index);
        out_ += after;
    }

    void binary(std::size_t node, Level level, int depth) {
        const Node& n = tree_.nodes[node];
        if (n.op == Op::power) return power(n, level, depth);
        if (n.op == Op::logical_and || n.op == Op::logical_or) {
            out_ += "((double)(";
            emit(n.operands[0], Level::sum, depth + 1);
            out_ += n.op == Op::logical_and ? " != 0 && " : " != 0 || ";
            emit(n.operands[1], Level::sum, depth + 1);
            out_ += " != 0))";
            return;
        }
        if (!is_sum(n) && !is_product(n)) {
            // A comparison: 1 or 0 as a double, each operand a sum at most
            // (a comparison operand is parenthesised in its turn).
            out_ += "((double)(";
            emit(n.operands[0], Level::sum, depth + 1);
            out_ += c_operator(n.op);
            emit(n.operands[1], Level::sum, depth + 1);
            out_ += "))";
            return;
        }
        // A chain a - b + c ... (or a * b / c ...) as the library reads it,
        // left to right: written flat, as C reads it the same way, so that
        // a long sum costs neither recursion here nor in the compiler.
        const bool sum = is_sum(n);
        const Level own = sum ? Level::sum : Level::product;
        const bool wrap = level > own;
        std::vector<std::size_t> chain;
        std::size_t first = node;
        while (sum ? is_sum(tree_.nodes[first]) : is_product(tree_.nodes[first])) {
            chain.push_back(first);
            first = tree_.nodes[first].operands[0];
        }
        if (wrap) out_ += "(";
        emit(first, own, depth + 1);
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
            const Node& op = tree_.nodes[*link];
            out_ += c_operator(op.op);
            // The right operand binds tighter than the chain, else it keeps
            // its parentheses: a - (b - c) is not a - b - c.
            emit(op.operands[1], sum ? Level::product : Level::sign, depth + 1);
        }
        if (wrap) out_ += ")";
    }

    // The library's power: a name (t, a variable, an auxiliary) to a number
    // 0, 1, 2, 3 or 4 is 1, the name, or its product with itself taken left
    // to right; a name to another constant exponent goes through the same
    // test when the code runs; anything else is pow.
    void power(const Node& n, Level level, int depth) {
        const Node& base = tree_.nodes[n.operands[0]];
        const Node& exponent = tree_.nodes[n.operands[1]];
        if (is_name(base) && exponent.kind == Node::Kind::number) {
            const double e = exponent.value;
            if (e == 0.0) {
                out_ += "1";
                return;
            }
            if (e == 1.0 || e == 2.0 || e == 3.0 || e == 4.0) {
                const bool wrap = e > 1.0 && level > Level::product;
                if (wrap) out_ += "(";
                for (int k = 0; k < static_cast<int>(e); ++k) {
                    if (k > 0) out_ += " * ";
                    emit(n.operands[0], Level::sign, depth + 1);
                }
                if (wrap) out_ += ")";
                return;
            }
        }
        const bool by_test = is_name(base) && is_folded_constant(tree_, n.operands[1]);
        out_ += by_test ? "kx_powv(" : "kx_pow(";
        emit(n.operands[0], Level::sum, depth + 1);
        out_ += ", ";
        emit(n.operands[1], Level::sum, depth + 1);
        out_ += ")";
    }

    void call(const Node& n, int depth) {
        out_ += "kx_"; // the helpers are named after the library's functions
        out_ += function_name(n.function);
        out_ += "(";
        if (variadic(n.function)) {
            // The arguments as an array, as the library passes them.
            out_ += std::to_string(n.operands.size());
            out_ += ", (const double[]){";
        }
        for (std::size_t k = 0; k < n.operands.size(); ++k) {
            if (k > 0) out_ += ", ";
            emit(n.operands[k], Level::sum, depth + 1);
        }
        if (variadic(n.function)) out_ += "}";
        out_ += ")";
    }

    const Tree& tree_;
    std::string& out_;
    bool in_scratch_;
};

void append_function(std::string& out, const char* symbol, const CompiledModel& model,
                     const Program& program) {
    const bool in_scratch = uses_scratch(program);
    out += "void ";
    out += symbol;
    out += "(double t, const double *y, const double *p, double *out, double *s) {\n";
    for (const std::size_t k : program.auxiliaries) {
        out += in_scratch ? "    s[" + std::to_string(k) + "] = "
                          : "    const double a" + std::to_string(k) + " = ";
        Emitter(model.auxiliary_trees[k], out, in_scratch).emit(model.auxiliary_trees[k].root, Level::sum, 0);
        out += ";\n";
    }
    for (std::size_t r = 0; r < program.results.size(); ++r) {
        out += "    out[" + std::to_string(program.targets[r]) + "] = ";
        Emitter(program.results[r], out, in_scratch).emit(program.results[r].root, Level::sum, 0);
        out += ";\n";
    }
    out += "}\n";
}

} // namespace

const std::vector<ExternalFunction>& external_functions() {
    // The C library's functions that the expression library calls too
    // (through lambdas: the standard does not let its functions' addresses
    // be taken).
    static const std::vector<ExternalFunction> table = {
        {"kx_sin", [](double v) { return std::sin(v); }, nullptr},
        {"kx_cos", [](double v) { return std::cos(v); }, nullptr},
        {"kx_tan", [](double v) { return std::tan(v); }, nullptr},
        {"kx_asin", [](double v) { return std::asin(v); }, nullptr},
        {"kx_acos", [](double v) { return std::acos(v); }, nullptr},
        {"kx_atan", [](double v) { return std::atan(v); }, nullptr},
        {"kx_atan2", nullptr, [](double a, double b) { return std::atan2(a, b); }},
        {"kx_sinh", [](double v) { return std::sinh(v); }, nullptr},
        {"kx_cosh", [](double v) { return std::cosh(v); }, nullptr},
        {"kx_tanh", [](double v) { return std::tanh(v); }, nullptr},
        {"kx_log", [](double v) { return std::log(v); }, nullptr},
        {"kx_log10", [](double v) { return std::log10(v); }, nullptr},
        {"kx_exp", [](double v) { return std::exp(v); }, nullptr},
        {"kx_sqrt", [](double v) { return std::sqrt(v); }, nullptr},
        {"kx_floor", [](double v) { return std::floor(v); }, nullptr},
        {"kx_pow", nullptr, [](double a, double b) { return std::pow(a, b); }},
    };
    return table;
}

bool uses_scratch(const Program& program) { return program.auxiliaries.size() > most_local_auxiliaries; }

std::string c_source(const CompiledModel& model) {
    std::string out(prelude);
    append_function(out, rhs_symbol, model, model.rhs);
    if (model.jacobian) append_function(out, jacobian_symbol, model, *model.jacobian);
    if (model.time_derivative) append_function(out, time_derivative_symbol, model, *model.time_derivative);
    return out;
}

} // namespace kestrel::models::detail
