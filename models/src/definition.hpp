// A model file as read, before its expressions are compiled: names, values
// and expression texts, each with its place in the file for messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::models::detail {

struct Place {
    int line = 0;
    int column = 0;
};

struct NamedValue {
    std::string name;
    double value = 0.0;
    Place place;
};

// An expression and the role it plays, for messages ("the equation
// 'dx/dt'", "the auxiliary 'r1'").
struct Expression {
    std::string text;
    std::string role;
    Place place;
};

struct Auxiliary {
    std::string name;
    Expression expression;
};

// One entry of df/dy: row i (the equation), column j (the variable).
struct JacobianEntry {
    std::size_t row = 0;
    std::size_t column = 0;
    Expression expression;
};

// One component of df/dt.
struct TimeDerivativeEntry {
    std::size_t row = 0;
    Expression expression;
};

struct Definition {
    std::string file;
    std::string name;
    std::string description;
    double t0 = 0.0;
    double t_end = 0.0;
    bool stiff = false;
    std::string evaluator; // "compiled", "interpreted", or empty when the file does not say
    std::vector<NamedValue> variables;   // in state order, with initial values
    std::vector<NamedValue> parameters;  // with defaults
    std::vector<Auxiliary> auxiliaries;  // in file order
    std::vector<Expression> equations;   // one per variable, in state order
    bool has_jacobian = false;
    std::vector<JacobianEntry> jacobian; // the entries given; the rest are zero
    bool has_time_derivative = false;
    std::vector<TimeDerivativeEntry> time_derivative; // likewise
    std::optional<std::vector<double>> reference;
    std::string reference_source;
};

// Reads the TOML text of a model file; `file` names it in messages. Checks
// the shape (keys, types, names, one equation per variable) but not the
// expressions. Throws ModelError.
Definition read_definition(std::string_view text, const std::string& file);

} // namespace kestrel::models::detail
