// A model file's expressions, checked and put in evaluation order, and the
// interpreter that runs them: the time, the state and the auxiliaries live
// in one array of slots that the expression library reads by address; the
// parameters are its constants. The same expressions as trees are what the
// code generator translates (c_source.hpp).
#pragma once

#include <muParser.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "definition.hpp"
#include "expression_tree.hpp"

namespace kestrel::models::detail {

// One function of the model (f, df/dy or df/dt) as expression lists
// "a1=(...),a2=(...),(r1),(r2),...": the auxiliaries it needs, in dependency
// order, assigned to their slots, then one result per output entry it sets.
// The expression library takes lists of a bounded length, so a long program
// is cut into chunks, evaluated in order.
struct Chunk {
    std::string text;
    std::size_t auxiliary_count = 0; // leading assignments
    std::size_t result_count = 0;    // results after them
};

struct Program {
    std::vector<Chunk> chunks;        // none when there are no results
    std::vector<std::size_t> targets; // output index of each result, over all chunks
    std::size_t output_size = 0;
    bool zero_fill = false; // entries without a result are zero
    // The same program for the code generator: the auxiliaries it needs in
    // evaluation order, and each result as a tree (parallel to targets;
    // empty when the model's expressions could not be read into trees).
    std::vector<std::size_t> auxiliaries;
    std::vector<Tree> results;
};

// The longest expression text a model may have: the library's own limit,
// less room for the assignment that wraps an auxiliary.
std::size_t longest_expression();

struct CompiledModel {
    std::vector<std::string> variables;
    std::vector<std::string> parameters;
    std::vector<std::string> auxiliaries;
    bool autonomous = true;
    Program rhs;
    std::optional<Program> jacobian;
    std::optional<Program> time_derivative;
    std::vector<Tree> auxiliary_trees; // one per auxiliary when the trees were read
    // Why the expressions could not be read into trees, or empty.
    std::string untranslatable;
};

// Gives a parser of the expression library the constants of model
// expressions: its own, with _pi as the double nearest to pi (the library's
// value, 3.141592653589 when it is built with g++, is short by 8e-13).
void define_constants(mu::Parser& parser);

// Checks every expression (syntax, names, one value, no assignment), orders
// the auxiliaries by their dependencies and builds the programs. Throws
// ModelError at the offending expression.
CompiledModel compile(const Definition& definition);

// Runs one program with fixed parameter values. Not copyable or movable:
// the expression library holds the addresses of the slots.
class ProgramEvaluator {
public:
    ProgramEvaluator(const CompiledModel& model, const Program& program,
                     std::span<const double> parameters);
    ProgramEvaluator(const ProgramEvaluator&) = delete;
    ProgramEvaluator& operator=(const ProgramEvaluator&) = delete;

    // The program at (t, y) into out (output_size doubles). Allocates nothing.
    void evaluate(double t, const double* y, double* out) const;

private:
    const Program& program_;
    std::size_t n_;
    mutable std::vector<double> slots_; // t, y[n], auxiliaries
    std::vector<std::unique_ptr<mu::Parser>> parsers_; // one per chunk
};

} // namespace kestrel::models::detail
