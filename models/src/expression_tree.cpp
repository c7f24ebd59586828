/*
 * Turns the text of an expression into a Tree by recursive descent, and answers questions about
 * the finished nodes. The Lexer hands out one token at a time and the Reader holds just one of
 * them ahead. Each grammar method leaves that token on the first one it did not use, and returns
 * the index of the node it built. Operands are added before the node that uses them, so a child's
 * index is below its parent's and the root comes last. Text that does not fit the grammar ends in
 * Untranslatable, with no partial tree.
 */
#include "expression_tree.hpp"

#include <array>
#include <locale>
#include <optional>
#include <sstream>
#include <utility>

namespace kestrel::models::detail {

namespace {

struct FunctionName {
    std::string_view name;
    Function function;
    int arguments; // 0: one or more
};

// The order matters where two names share a function: name_of returns the first match, so `ln(x)`
// and `log(x)` both come back as "log" and are emitted as kx_log.
constexpr std::array<FunctionName, 26> functions = {{
    {"sin", Function::sin, 1},     {"cos", Function::cos, 1},     {"tan", Function::tan, 1},
    {"asin", Function::asin, 1},   {"acos", Function::acos, 1},   {"atan", Function::atan, 1},
    {"atan2", Function::atan2, 2}, {"sinh", Function::sinh, 1},   {"cosh", Function::cosh, 1},
    {"tanh", Function::tanh, 1},   {"asinh", Function::asinh, 1}, {"acosh", Function::acosh, 1},
    {"atanh", Function::atanh, 1}, {"log2", Function::log2, 1},   {"log10", Function::log10, 1},
    {"log", Function::log, 1},     {"ln", Function::log, 1},      {"exp", Function::exp, 1},
    {"sqrt", Function::sqrt, 1},   {"sign", Function::sign, 1},   {"rint", Function::rint, 1},
    {"abs", Function::abs, 1},     {"sum", Function::sum, 0},     {"avg", Function::avg, 0},
    {"min", Function::min, 0},     {"max", Function::max, 0},
}};

std::string_view name_of(Function function) {
    for (const FunctionName& f : functions) {
        if (f.function == function) return f.name;
    }
    return {};
}

// The pointer leads into the constant table, so it stays valid; null means that the name is no
// function.
const FunctionName* find_function(std::string_view name) {
    for (const FunctionName& f : functions) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// The library's characters of names, and its white space: the characters 1
// to 0x20 between tokens (it refuses 14 to 31 itself).
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// NUL fails the first test, and so do bytes above 0x7f where char is signed; where it is unsigned
// they fail the second.
bool is_space(char c) { return c > 0 && c <= 0x20; }

enum class TokenKind { end, number, name, symbol };

// The text is a view into the expression or into a literal, so a copied token stays usable after
// the lexer moves on, as long as the expression's text lives.
struct Token {
    TokenKind kind = TokenKind::end;
    std::string_view text; // name or symbol
    double value = 0.0;    // number
    // White space counts: in `sin (x)` this is false, and `sin` is then looked up among the
    // symbols instead of the functions.
    bool call = false;     // a name directly followed by "("
};

// The library's operators, longest first where one begins another.
constexpr std::array<std::string_view, 17> symbols = {"<=", ">=", "!=", "==", "&&", "||", "<", ">", "+",
                                                      "-",  "*",  "/",  "^",  "(",  ")",  "?", ":"};

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token next() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
        Token token;
        // The default token is the end token, and at_ stays put, so further calls return the end
        // again.
        if (at_ == text_.size()) return token;
        const char c = text_[at_];
        // Tested before names because digits are name characters too: `2e3` would otherwise be
        // taken as a name.
        if ((c >= '0' && c <= '9') || c == '.') {
            token.kind = TokenKind::number;
            token.value = number();
            return token;
        }
        if (is_name_char(c)) {
            const std::size_t begin = at_;
            while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
            token.kind = TokenKind::name;
            token.text = text_.substr(begin, at_ - begin);
            token.call = at_ < text_.size() && text_[at_] == '(';
            return token;
        }
        if (c == ',') {
            ++at_;
            token.kind = TokenKind::symbol;
            token.text = ",";
            return token;
        }
        for (const std::string_view s : symbols) {
            if (text_.substr(at_, s.size()) == s) {
                at_ += s.size();
                token.kind = TokenKind::symbol;
                token.text = s;
                return token;
            }
        }
        throw Untranslatable("unexpected character at position " + std::to_string(at_ + 1));
    }

private:
    // A number as the library reads it: a C++ stream in the classic locale
    // takes the longest prefix that is a decimal floating-point number, so
    // the token ends where the library's ends and has its value, bit for bit.
    double number() {
        // The added space keeps the extraction from reaching the end of the stream. Without it a
        // number that ends the text, as in `x + 2`, would set eofbit, tellg would then fail and
        // return -1, and the number would be refused.
        std::istringstream in(std::string(text_.substr(at_)) + " ");
        in.imbue(std::locale::classic());
        double value = 0.0;
        in >> value;
        // A value too large for a double, such as 1e999, sets failbit and is refused here, so
        // number tokens are finite, as the emitter's hexadecimal literals require.
        const std::streamoff end = in.fail() ? -1 : static_cast<std::streamoff>(in.tellg());
        if (end <= 0) throw Untranslatable("no number at position " + std::to_string(at_ + 1));
        at_ += static_cast<std::size_t>(end);
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Only the first count entries of ops are meaningful; the rest are empty, and the search stops
// before them.
struct BinaryLevel {
    std::array<std::pair<std::string_view, Op>, 6> ops;
    std::size_t count;
};

// From the loosest to the tightest binding; all left-associative.
constexpr std::array<BinaryLevel, 5> levels = {{
    {{{{"||", Op::logical_or}}}, 1},
    {{{{"&&", Op::logical_and}}}, 1},
    {{{{"<", Op::less},
       {">", Op::greater},
       {"<=", Op::less_equal},
       {">=", Op::greater_equal},
       {"==", Op::equal},
       {"!=", Op::not_equal}}},
     6},
    {{{{"+", Op::add}, {"-", Op::subtract}}}, 2},
    {{{{"*", Op::multiply}, {"/", Op::divide}}}, 2},
}};

// The methods call each other from loosest to tightest: expression, binary through its levels,
// signed_term, power, primary, which returns to expression for parentheses and arguments. A Reader
// serves for one read, since the tree is moved out of it.
class Reader {
public:
    Reader(std::string_view text, const SymbolTable& symbols) : lexer_(text), symbols_(symbols) { advance(); }

    Tree read() {
        tree_.root = expression(0);
        // Catches what the grammar leaves over, such as the `b` of `a b` or an unmatched `)`.
        if (token_.kind != TokenKind::end) throw Untranslatable("text after the expression");
        return std::move(tree_);
    }

private:
    void advance() { token_ = lexer_.next(); }

    bool at_symbol(std::string_view s) const { return token_.kind == TokenKind::symbol && token_.text == s; }

    void expect(std::string_view s) {
        if (!at_symbol(s)) throw Untranslatable("expected '" + std::string(s) + "'");
        advance();
    }

    // A depth equal to the limit still passes. Parentheses, arguments and choice branches are
    // checked on entering expression; signs and exponents recurse without passing through it, so
    // they call this themselves.
    static void deeper(int depth) {
        if (depth > deepest_nesting) {
            throw Untranslatable("it nests deeper than " + std::to_string(deepest_nesting) + " levels");
        }
    }

    // Nodes are referred to by index because push_back may move the whole vector.
    std::size_t add(Node node) {
        tree_.nodes.push_back(std::move(node));
        return tree_.nodes.size() - 1;
    }

    // The last branch is a full expression, so choices group to the right: `a ? b : c ? d : e` is
    // `a ? b : (c ? d : e)`.
    std::size_t expression(int depth) {
        deeper(depth);
        const std::size_t condition = binary(0, depth);
        if (!at_symbol("?")) return condition;
        advance();
        const std::size_t then = expression(depth + 1);
        expect(":");
        const std::size_t otherwise = expression(depth + 1);
        Node n;
        n.kind = Node::Kind::choice;
        n.operands = {condition, then, otherwise};
        return add(std::move(n));
    }

    std::optional<Op> binary_op(std::size_t level) const {
        if (token_.kind != TokenKind::symbol) return std::nullopt;
        for (std::size_t k = 0; k < levels[level].count; ++k) {
            if (levels[level].ops[k].first == token_.text) return levels[level].ops[k].second;
        }
        return std::nullopt;
    }

    // Operands come from the next tighter level, and the loop folds them to the left: `a - b - c`
    // becomes (a - b) - c. The emitter relies on this shape when it follows operands[0] down a
    // chain. The loop adds no depth, so a long sum does not count as nesting.
    std::size_t binary(std::size_t level, int depth) {
        if (level == levels.size()) return signed_term(depth);
        std::size_t left = binary(level + 1, depth);
        while (const std::optional<Op> op = binary_op(level)) {
            advance();
            const std::size_t right = binary(level + 1, depth);
            Node n;
            n.kind = Node::Kind::binary;
            n.op = *op;
            n.operands = {left, right};
            left = add(std::move(n));
        }
        return left;
    }

    // A sign binds looser than a power, so `-x^2` is -(x^2), but tighter than a product, so `2*-x`
    // is accepted.
    std::size_t signed_term(int depth) {
        if (at_symbol("-") || at_symbol("+")) {
            const bool minus = at_symbol("-");
            advance();
            deeper(depth + 1);
            const std::size_t operand = signed_term(depth + 1);
            if (!minus) return operand; // the library drops a plus sign
            Node n;
            n.kind = Node::Kind::negate;
            n.operands = {operand};
            return add(std::move(n));
        }
        return power(depth);
    }

    std::size_t power(int depth) {
        const std::size_t base = primary(depth);
        if (!at_symbol("^")) return base;
        advance();
        deeper(depth + 1);
        // Reading the exponent as a signed term allows `x^-1` and groups powers to the right:
        // `2^3^2` is 2^9 = 512, not 8^2 = 64.
        const std::size_t exponent = signed_term(depth + 1);
        Node n;
        n.kind = Node::Kind::binary;
        n.op = Op::power;
        n.operands = {base, exponent};
        return add(std::move(n));
    }

    std::size_t primary(int depth) {
        if (token_.kind == TokenKind::number) {
            Node n;
            n.kind = Node::Kind::number;
            n.value = token_.value;
            advance();
            return add(std::move(n));
        }
        if (at_symbol("(")) {
            advance();
            const std::size_t inner = expression(depth + 1);
            expect(")");
            // Parentheses leave no node; grouping lives in the tree's shape alone. `(x)^2`
            // therefore still has a plain name as its base.
            return inner;
        }
        if (token_.kind != TokenKind::name) throw Untranslatable("expected a value");
        // Copied because advance overwrites token_.
        const Token name = token_;
        advance();
        if (name.call) return call(name.text, depth);
        const auto symbol = symbols_.find(name.text);
        if (symbol == symbols_.end()) throw Untranslatable("unknown name");
        Node n;
        n.kind = symbol->second.kind;
        n.index = symbol->second.index;
        n.value = symbol->second.value;
        return add(std::move(n));
    }

    std::size_t call(std::string_view name, int depth) {
        const FunctionName* f = find_function(name);
        if (f == nullptr) throw Untranslatable("unknown function");
        expect("(");
        Node n;
        n.kind = Node::Kind::call;
        n.function = f->function;
        // At least one argument is required: `sum()` fails here with "expected a value". The
        // generated kx_min and kx_max read a[0], and kx_avg divides by the count, so both depend
        // on this.
        n.operands.push_back(expression(depth + 1));
        while (at_symbol(",")) {
            advance();
            n.operands.push_back(expression(depth + 1));
        }
        expect(")");
        if (f->arguments != 0 && n.operands.size() != static_cast<std::size_t>(f->arguments)) {
            throw Untranslatable("wrong number of arguments");
        }
        return add(std::move(n));
    }

    Lexer lexer_;
    const SymbolTable& symbols_;
    Token token_;
    Tree tree_;
};


} // namespace

std::string_view function_name(Function function) { return name_of(function); }

// Parameters are left out, so a parameter's square is emitted as kx_pow and not as a product.
bool is_name(const Node& n) {
    return n.kind == Node::Kind::time || n.kind == Node::Kind::variable || n.kind == Node::Kind::auxiliary;
}

Tree read_tree(std::string_view text, const SymbolTable& symbols) { return Reader(text, symbols).read(); }

// Tells the emitter whether a name's exponent is constant for the library. With a parameter k,
// `x^(k/2)` qualifies and goes to kx_powv; `x^y` with a variable y does not and goes to kx_pow.
bool is_folded_constant(const Tree& tree, std::size_t node) {
    const Node& n = tree.nodes[node];
    switch (n.kind) {
    case Node::Kind::number:
    case Node::Kind::parameter: return true; // the library holds parameters as constants
    case Node::Kind::time:
    case Node::Kind::variable:
    case Node::Kind::auxiliary:
    case Node::Kind::choice: return false;
    case Node::Kind::negate: return is_folded_constant(tree, n.operands[0]);
    case Node::Kind::binary: {
        // name^0 becomes the constant 1 (see the power rule of c_source.cpp).
        const Node& right = tree.nodes[n.operands[1]];
        // Constant although its base is not: in `y^(x^0)` the exponent counts as folded. Only a
        // literal zero qualifies; `x^(1-1)` falls through to the test below and fails on x.
        if (n.op == Op::power && is_name(tree.nodes[n.operands[0]]) && right.kind == Node::Kind::number &&
            right.value == 0.0) {
            return true;
        }
        return is_folded_constant(tree, n.operands[0]) && is_folded_constant(tree, n.operands[1]);
    }
    case Node::Kind::call: {
        // Functions of a fixed number of arguments are folded; sum, avg,
        // min and max are not.
        const Function f = n.function;
        if (f == Function::sum || f == Function::avg || f == Function::min || f == Function::max) {
            return false;
        }
        for (const std::size_t operand : n.operands) {
            if (!is_folded_constant(tree, operand)) return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace kestrel::models::detail
