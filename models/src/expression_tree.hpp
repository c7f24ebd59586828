// A model expression as a tree, read with the grammar of the expression
// library (muparser) so that the tree computes what the library computes:
//
//   expression  = logical_or [ "?" expression ":" expression ]   (right-associative)
//   logical_or  = logical_and { "||" logical_and }
//   logical_and = comparison { "&&" comparison }
//   comparison  = sum { ("<" | ">" | "<=" | ">=" | "==" | "!=") sum }
//   sum         = product { ("+" | "-") product }
//   product     = signed { ("*" | "/") signed }
//   signed      = ("-" | "+") signed | power        (a sign binds like * and /)
//   power       = primary [ "^" signed ]            (right-associative: a^b^c = a^(b^c))
//   primary     = number | name | function "(" expression { "," expression } ")"
//               | "(" expression ")"
//
// so -x^2 is -(x^2), 2^-x*y is (2^(-x))*y and a < b == c is (a < b) == c.
// Only expressions the library has accepted are read: the library reports
// the errors with their positions, and this reader refuses, rather than
// guess, anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::models::detail {

enum class Op : std::uint8_t {
    add,
    subtract,
    multiply,
    divide,
    power,
    less,
    greater,
    less_equal,
    greater_equal,
    equal,
    not_equal,
    logical_and,
    logical_or,
};

// The library's functions (its default set).
enum class Function : std::uint8_t {
    sin,
    cos,
    tan,
    asin,
    acos,
    atan,
    atan2,
    sinh,
    cosh,
    tanh,
    asinh,
    acosh,
    atanh,
    log2,
    log10,
    log,
    exp,
    sqrt,
    sign,
    rint,
    abs,
    sum,
    avg,
    min,
    max,
};

struct Node {
    enum class Kind : std::uint8_t {
        number,    // value
        time,      // t
        variable,  // y[index]
        parameter, // p[index]
        auxiliary, // auxiliary number index
        negate,    // -operands[0]
        binary,    // operands[0] op operands[1]
        call,      // function(operands...)
        choice,    // operands[0] ? operands[1] : operands[2]
    };
    Kind kind = Kind::number;
    Op op = Op::add;
    Function function = Function::sin;
    double value = 0.0;
    std::size_t index = 0;
    std::vector<std::size_t> operands; // indices into Tree::nodes
};

struct Tree {
    std::vector<Node> nodes; // operands come before the nodes that use them
    std::size_t root = 0;
};

// What a name in an expression stands for: t, a variable, a parameter or an
// auxiliary (by index), or a constant of the library (number, with value).
struct Symbol {
    Node::Kind kind = Node::Kind::number;
    std::size_t index = 0;
    double value = 0.0;
};
using SymbolTable = std::map<std::string, Symbol, std::less<>>;

// The reader cannot take an expression that the library accepted (it nests
// deeper than the reader goes, or uses a form it does not know).
class Untranslatable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The deepest nesting of parentheses, signs, powers and function calls the
// reader follows (its recursion, and that of the code made from the tree,
// stays small); real expressions nest a few levels.
inline constexpr int deepest_nesting = 100;

// Whether the node is t, a variable or an auxiliary: what the library holds
// as a variable (parameters are its constants).
bool is_name(const Node& node);

// The library's name of a function (log for log and its synonym ln).
std::string_view function_name(Function function);

// Reads one expression. Throws Untranslatable.
Tree read_tree(std::string_view text, const SymbolTable& symbols);

// Whether the library computes the node once, when it compiles the
// expression, from numbers and parameters alone (it folds such parts into
// constants, and its power operator treats a constant exponent specially).
bool is_folded_constant(const Tree& tree, std::size_t node);

} // namespace kestrel::models::detail
