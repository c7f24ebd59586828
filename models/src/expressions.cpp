/*
 * Turns a model definition into comma-separated expression lists for muParser and runs those
 * lists. compile() checks each text with a Checker, which also tells what the text refers to, puts
 * the auxiliaries in dependency order, and has build() join the needed ones and the results into
 * chunks. It reads the same texts into trees last, and failing there leaves the programs usable. A
 * ProgramEvaluator then gives each chunk a parser bound to one shared slot array, so an auxiliary
 * assigned in one chunk can be read in a later one, provided the chunks run in order.
 */
#include "expressions.hpp"

#include <algorithm>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>

#include "kestrel/models/model.hpp"
#include "names.hpp"

namespace kestrel::models::detail {

namespace {

// What an expression refers to.
struct Uses {
    // Set for a direct mention of t; time reached through an auxiliary is worked out later, in
    // compile().
    bool time = false;
    std::vector<std::size_t> auxiliaries; // distinct, ascending
};

// Checks expressions against the model's names with a parser on which every
// name is a variable, so that the library reports each name it does not
// know by itself.
class Checker {
public:
    // The names were checked as they were read (see model_file.cpp).
    Checker(const Definition& d) : file_(d.file) {
        // One slot for t and one per name. The vector gets its full size before addresses are
        // handed out, because the parser keeps the pointers and a later reallocation would leave
        // them dangling.
        std::size_t count = 1 + d.variables.size() + d.parameters.size() + d.auxiliaries.size();
        dummies_.assign(count, 1.0);
        double* slot = dummies_.data();
        try {
            define_constants(parser_);
            parser_.DefineVar("t", slot++);
            for (const NamedValue& v : d.variables) parser_.DefineVar(v.name, slot++);
            for (const NamedValue& p : d.parameters) parser_.DefineVar(p.name, slot++);
            for (std::size_t k = 0; k < d.auxiliaries.size(); ++k) {
                // The library reports used variables by name; this map turns those names back into
                // positions in the definition's list.
                auxiliary_index_.emplace(d.auxiliaries[k].name, k);
                parser_.DefineVar(d.auxiliaries[k].name, slot++);
            }
        } catch (const mu::ParserError& e) {
            throw std::logic_error("the expression library refused a checked name: " + e.GetMsg());
        }
    }

    // Evaluates the text once on the dummy values and returns its direct uses. The number computed
    // is dropped; the run serves to make the library parse the text and build its byte code. A
    // failure is thrown as a ModelError at the place of the expression.
    Uses check(const Expression& e) {
        const auto fail = [&](const std::string& message) -> void {
            throw ModelError(file_, e.place.line, e.place.column, message);
        };
        // build() counts on this limit: it lets even an auxiliary with its name and parentheses
        // fit into an empty chunk.
        if (e.text.size() > longest_expression()) {
            fail(e.role + " is longer than " + std::to_string(longest_expression()) + " characters");
        }
        // The library reads a C string: it would end the expression at a
        // NUL and take what comes before it alone.
        if (e.text.find('\0') != std::string::npos) fail(e.role + " contains a NUL character");
        Uses uses;
        try {
            parser_.SetExpr(e.text);
            // The library parses lazily, so the result count and the byte code read below exist
            // after this call, not after SetExpr.
            parser_.Eval();
            if (parser_.GetNumResults() != 1) {
                fail(e.role + " must be one expression, not a list separated by ','");
            }
            // With every name defined as a variable, the library accepts a text such as x=2 and
            // would write to the slot of x. The assignment shows up as a command in the byte code,
            // so it is looked for there rather than by searching the text for '=', which also
            // occurs in <= and ==.
            const mu::ParserByteCode& code = parser_.GetByteCode();
            const mu::SToken* token = code.GetBase();
            for (std::size_t i = 0; i < code.GetSize(); ++i) {
                if (token[i].Cmd == mu::cmASSIGN) fail(e.role + " must not assign with '='");
            }
            // The map holds a name once however often the text uses it, so a*a gives one index. It
            // runs in name order, hence the sort by index at the end.
            for (const auto& [name, address] : parser_.GetUsedVar()) {
                if (name == "t") uses.time = true;
                const auto k = auxiliary_index_.find(name);
                if (k != auxiliary_index_.end()) uses.auxiliaries.push_back(k->second);
            }
        } catch (const mu::ParserError& error) {
            // This code is how the library reports a token it cannot match to a name, so it gets a
            // message of its own; the other errors pass on the library's wording.
            if (error.GetCode() == mu::ecUNASSIGNABLE_TOKEN) {
                fail("unknown name " + in_quotes(error.GetToken()) + " in " + e.role);
            }
            fail(e.role + " does not parse: " + error.GetMsg());
        }
        std::sort(uses.auxiliaries.begin(), uses.auxiliaries.end());
        return uses;
    }

private:
    // A reference into the definition, which must outlive the checker.
    const std::string& file_;
    std::vector<double> dummies_;
    std::map<std::string, std::size_t> auxiliary_index_;
    mu::Parser parser_;
};

// The auxiliaries in an order in which each comes after those it uses (ties
// kept in file order); a cycle is reported with its members.
std::vector<std::size_t> dependency_order(const Definition& d, const std::vector<Uses>& uses) {
    const std::size_t m = d.auxiliaries.size();
    // pending[k] counts the auxiliaries k uses that are not yet in the order; users holds the
    // reverse links. The counts come out right because uses are distinct: for a = b+b, b is
    // counted once and taken off once.
    std::vector<std::size_t> pending(m);
    std::vector<std::vector<std::size_t>> users(m);
    for (std::size_t k = 0; k < m; ++k) {
        pending[k] = uses[k].auxiliaries.size();
        for (const std::size_t dep : uses[k].auxiliaries) users[dep].push_back(k);
    }
    // An ordered set, so the lowest file index among the ready ones goes first. With a = c, b = 1,
    // c = b, b alone starts ready, then frees c, which frees a, and the order is 1, 2, 0.
    std::set<std::size_t> ready;
    for (std::size_t k = 0; k < m; ++k) {
        if (pending[k] == 0) ready.insert(k);
    }
    std::vector<std::size_t> order;
    while (!ready.empty()) {
        const std::size_t k = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(k);
        for (const std::size_t user : users[k]) {
            if (--pending[user] == 0) ready.insert(user);
        }
    }
    // A shorter order means some auxiliaries lie on a cycle or depend on one, since their counts
    // never reached zero.
    if (order.size() == m) return order;

    // Every auxiliary left waits for another one left, so following those
    // dependencies from any of them must come round in a cycle.
    std::size_t k = 0;
    while (pending[k] == 0) ++k;
    std::vector<std::size_t> path;
    std::vector<bool> on_path(m, false);
    // The walk may start outside the cycle, so the path can have a lead-in. If a uses b, b uses c
    // and c uses b, the path is a, b, c and the walk stops at b again; the members kept are then b
    // and c.
    while (!on_path[k]) {
        on_path[k] = true;
        path.push_back(k);
        for (const std::size_t dep : uses[k].auxiliaries) {
            // Such a dependency exists for each auxiliary left, because its count would otherwise
            // have dropped to zero. This is what guarantees that the walk moves on.
            if (pending[dep] != 0) {
                k = dep;
                break;
            }
        }
    }
    // The cycle, told from its member that comes first in the file.
    std::vector<std::size_t> members(std::find(path.begin(), path.end(), k), path.end());
    // Rotating keeps who depends on whom, where sorting would not. Members 2, 1 become 1, 2, and
    // the message closes the ring by repeating the first name, as in b -> c -> b.
    std::rotate(members.begin(), std::min_element(members.begin(), members.end()), members.end());
    k = members.front();
    std::string cycle;
    for (const std::size_t member : members) cycle += d.auxiliaries[member].name + " -> ";
    cycle += d.auxiliaries[k].name;
    const Place& place = d.auxiliaries[k].expression.place;
    throw ModelError(d.file, place.line, place.column,
                     "the auxiliary " + in_quotes(d.auxiliaries[k].name) +
                         " depends on itself: " + cycle);
}

// The auxiliaries that results with these uses need, directly or through
// other auxiliaries.
std::vector<bool> needed(const std::vector<const Uses*>& results, const std::vector<Uses>& aux_uses) {
    // Walks the dependencies with an explicit stack. The flags are indexed by auxiliary and carry
    // no order; build() takes that from dependency_order().
    std::vector<bool> need(aux_uses.size(), false);
    std::vector<std::size_t> stack;
    for (const Uses* u : results) {
        for (const std::size_t k : u->auxiliaries) stack.push_back(k);
    }
    while (!stack.empty()) {
        const std::size_t k = stack.back();
        stack.pop_back();
        // An auxiliary shared by several users is pushed more than once but expanded once.
        if (need[k]) continue;
        need[k] = true;
        for (const std::size_t dep : aux_uses[k].auxiliaries) stack.push_back(dep);
    }
    return need;
}

// One output entry to compute. The pointers are borrowed from the definition and from the uses
// vectors in compile(), so neither may be resized until build() has returned.
struct Result {
    std::size_t target;
    const Expression* expression;
    const Uses* uses;
};

// Lays out one program: first the needed auxiliaries in dependency order, then the results in the
// order given. For a = x+1 and the result a*2 the text is "a=(x+1),(a*2)", with one assignment and
// one result counted.
Program build(const Definition& d, const std::vector<std::size_t>& order,
              const std::vector<Uses>& aux_uses, const std::vector<Result>& results,
              std::size_t output_size, bool zero_fill) {
    Program p;
    p.output_size = output_size;
    p.zero_fill = zero_fill;
    std::vector<const Uses*> result_uses;
    for (const Result& r : results) result_uses.push_back(r.uses);
    const std::vector<bool> need = needed(result_uses, aux_uses);
    // Each item fits (expressions are at most longest_expression()), so a
    // chunk is full when the next item would take it past the limit.
    const auto append = [&p](const std::string& item, bool assignment) {
        // The extra 1 is the comma that joins the item to a chunk already begun.
        if (p.chunks.empty() ||
            p.chunks.back().text.size() + 1 + item.size() > static_cast<std::size_t>(mu::MaxLenExpression)) {
            p.chunks.emplace_back();
        }
        Chunk& c = p.chunks.back();
        if (!c.text.empty()) c.text += ',';
        c.text += item;
        // Assignments come first within the program, so also within a chunk.
        if (assignment) ++c.auxiliary_count;
        else ++c.result_count;
    };
    if (!results.empty()) {
        for (const std::size_t k : order) {
            if (!need[k]) continue;
            append(d.auxiliaries[k].name + "=(" + d.auxiliaries[k].expression.text + ")", true);
            p.auxiliaries.push_back(k);
        }
    }
    // Targets are pushed in step with the results, across chunk borders, so that evaluate() can
    // follow them with a single running pointer.
    for (const Result& r : results) {
        append("(" + r.expression->text + ")", false);
        p.targets.push_back(r.target);
    }
    return p;
}

// The expressions as trees for the code generator, in the order of the
// definition's lists.
struct Trees {
    std::vector<Tree> auxiliaries, equations, jacobian, time_derivative;
};

// Reads every expression into a tree with the model's names; nullopt, and
// `why` set, when one of them cannot be read.
std::optional<Trees> read_trees(const Definition& d, std::string& why) {
    SymbolTable symbols;
    symbols.emplace("t", Symbol{Node::Kind::time, 0, 0.0});
    for (std::size_t i = 0; i < d.variables.size(); ++i) {
        symbols.emplace(d.variables[i].name, Symbol{Node::Kind::variable, i, 0.0});
    }
    for (std::size_t k = 0; k < d.parameters.size(); ++k) {
        symbols.emplace(d.parameters[k].name, Symbol{Node::Kind::parameter, k, 0.0});
    }
    for (std::size_t k = 0; k < d.auxiliaries.size(); ++k) {
        symbols.emplace(d.auxiliaries[k].name, Symbol{Node::Kind::auxiliary, k, 0.0});
    }
    // This parser serves just to list the constants, so that the trees hold the same numbers as
    // the interpreter. They are added last, and emplace leaves an existing entry alone, so a model
    // name would keep its meaning over a constant.
    mu::Parser parser;
    define_constants(parser);
    for (const auto& [name, value] : parser.GetConst()) {
        symbols.emplace(name, Symbol{Node::Kind::number, 0, value});
    }
    const auto read = [&symbols](const Expression& e) {
        try {
            return read_tree(e.text, symbols);
        } catch (const Untranslatable& error) {
            // Thrown again with the role in front, so that `why` tells which expression stopped
            // the reading.
            throw Untranslatable(e.role + ": " + error.what());
        }
    };
    Trees trees;
    try {
        for (const Auxiliary& a : d.auxiliaries) trees.auxiliaries.push_back(read(a.expression));
        for (const Expression& e : d.equations) trees.equations.push_back(read(e));
        for (const JacobianEntry& e : d.jacobian) trees.jacobian.push_back(read(e.expression));
        for (const TimeDerivativeEntry& e : d.time_derivative) {
            trees.time_derivative.push_back(read(e.expression));
        }
    } catch (const Untranslatable& error) {
        // One unreadable expression gives up the whole set; the trees read so far are dropped and
        // no partial set reaches the code generator.
        why = error.what();
        return std::nullopt;
    }
    return trees;
}

// Looking one level deep is enough, because aux_time already takes in what each auxiliary inherits
// from others.
bool uses_time(const std::vector<Result>& results, const std::vector<bool>& aux_time) {
    for (const Result& r : results) {
        if (r.uses->time) return true;
        for (const std::size_t k : r.uses->auxiliaries) {
            if (aux_time[k]) return true;
        }
    }
    return false;
}

} // namespace

CompiledModel compile(const Definition& d) {
    const std::size_t n = d.variables.size();
    Checker checker(d);
    std::vector<Uses> aux_uses;
    for (const Auxiliary& a : d.auxiliaries) aux_uses.push_back(checker.check(a.expression));
    const std::vector<std::size_t> order = dependency_order(d, aux_uses);

    // Whether each auxiliary depends on t, through its own text or others.
    std::vector<bool> aux_time(aux_uses.size(), false);
    // Going in dependency order makes aux_time[dep] final before it is read. With a = t and b =
    // 2*a, a is marked first and b takes the mark from it.
    for (const std::size_t k : order) {
        aux_time[k] = aux_uses[k].time;
        for (const std::size_t dep : aux_uses[k].auxiliaries) aux_time[k] = aux_time[k] || aux_time[dep];
    }

    // These vectors are filled completely before the Result lists take addresses of their
    // elements; a later push_back could move the elements and leave the pointers dangling.
    std::vector<Uses> eq_uses, jac_uses, ft_uses;
    for (const Expression& e : d.equations) eq_uses.push_back(checker.check(e));
    for (const JacobianEntry& e : d.jacobian) jac_uses.push_back(checker.check(e.expression));
    for (const TimeDerivativeEntry& e : d.time_derivative) ft_uses.push_back(checker.check(e.expression));

    CompiledModel m;
    for (const NamedValue& v : d.variables) m.variables.push_back(v.name);
    for (const NamedValue& p : d.parameters) m.parameters.push_back(p.name);
    for (const Auxiliary& a : d.auxiliaries) m.auxiliaries.push_back(a.name);

    std::vector<Result> rhs;
    // Needs one equation per variable, in the same order: equation i sets output i.
    for (std::size_t i = 0; i < n; ++i) rhs.push_back({i, &d.equations[i], &eq_uses[i]});
    m.rhs = build(d, order, aux_uses, rhs, n, false);
    m.autonomous = !uses_time(rhs, aux_time);

    if (d.has_jacobian) {
        std::vector<Result> jac;
        for (std::size_t k = 0; k < d.jacobian.size(); ++k) {
            const JacobianEntry& e = d.jacobian[k];
            // The matrix is stored by columns: with n = 3, row 1 and column 2 go to 1 + 2*3 = 7.
            // Entries that are not listed are covered by the zero fill asked for below.
            jac.push_back({e.row + e.column * n, &e.expression, &jac_uses[k]});
        }
        m.jacobian = build(d, order, aux_uses, jac, n * n, true);
        // A Jacobian that mentions t also makes the model non-autonomous, even where the
        // right-hand side does not. The time derivative below has no say in this.
        m.autonomous = m.autonomous && !uses_time(jac, aux_time);
    }
    if (d.has_time_derivative) {
        std::vector<Result> ft;
        for (std::size_t k = 0; k < d.time_derivative.size(); ++k) {
            ft.push_back({d.time_derivative[k].row, &d.time_derivative[k].expression, &ft_uses[k]});
        }
        m.time_derivative = build(d, order, aux_uses, ft, n, true);
    }

    // The checks have passed by now, so failing to get trees is no error: the programs stay
    // complete for the interpreter and m.untranslatable holds the reason.
    if (std::optional<Trees> trees = read_trees(d, m.untranslatable)) {
        m.auxiliary_trees = std::move(trees->auxiliaries);
        m.rhs.results = std::move(trees->equations);
        if (m.jacobian) m.jacobian->results = std::move(trees->jacobian);
        if (m.time_derivative) m.time_derivative->results = std::move(trees->time_derivative);
    }
    return m;
}

// DefineConst overwrites the value that the parser set for this name when it was constructed.
void define_constants(mu::Parser& parser) { parser.DefineConst("_pi", std::numbers::pi); }

// The wrapping adds three characters, "=", "(" and ")", so an auxiliary with the longest name and
// text still ends one character below the limit.
std::size_t longest_expression() {
    // An auxiliary becomes "name=(text)", its name at most MaxLenIdentifier.
    return static_cast<std::size_t>(mu::MaxLenExpression - mu::MaxLenIdentifier - 4);
}

// Keeps a reference to the program, which must outlive the evaluator. Parameter values are copied
// into the parsers as constants, so other values need a new evaluator. There must be a value for
// each model parameter, as the span is indexed without a check.
ProgramEvaluator::ProgramEvaluator(const CompiledModel& model, const Program& program,
                                   std::span<const double> parameters)
    : program_(program), n_(model.variables.size()),
      slots_(1 + model.variables.size() + model.auxiliaries.size(), 0.0) {
    try {
        for (const Chunk& chunk : program.chunks) {
            auto parser = std::make_unique<mu::Parser>();
            define_constants(*parser);
            // Each parser gets the same layout: t in slot 0, the variables from slot 1, then the
            // auxiliaries. This is how values pass between chunks, and slots_ must not be resized
            // afterwards.
            double* slot = slots_.data();
            parser->DefineVar("t", slot++);
            for (const std::string& v : model.variables) parser->DefineVar(v, slot++);
            for (const std::string& a : model.auxiliaries) parser->DefineVar(a, slot++);
            for (std::size_t k = 0; k < model.parameters.size(); ++k) {
                parser->DefineConst(model.parameters[k], parameters[k]);
            }
            parser->SetExpr(chunk.text);
            int count = 0;
            parser->Eval(count); // compiles to the library's byte code, once
            // evaluate() indexes the returned values by these counts, so a mismatch has to be
            // stopped here. The chunk "a=(x),(a*2),(3)" must yield 1 + 2 = 3 values.
            if (static_cast<std::size_t>(count) != chunk.auxiliary_count + chunk.result_count) {
                throw std::logic_error("a model chunk yields " + std::to_string(count) + " values, not " +
                                       std::to_string(chunk.auxiliary_count + chunk.result_count));
            }
            parsers_.push_back(std::move(parser));
        }
    } catch (const mu::ParserError& e) {
        // The expressions were checked one by one; the library refusing them
        // together is a fault of this layer, reported as such.
        throw std::logic_error("the expression library refused a checked model: " + e.GetMsg());
    }
}

// Although const, this writes to the shared slots, so one evaluator must not run in two threads at
// once.
void ProgramEvaluator::evaluate(double t, const double* y, double* out) const {
    if (program_.zero_fill) std::fill(out, out + program_.output_size, 0.0);
    slots_[0] = t;
    std::copy(y, y + n_, slots_.begin() + 1);
    const std::size_t* target = program_.targets.data();
    for (std::size_t c = 0; c < parsers_.size(); ++c) {
        int count = 0;
        // The library returns a value for each list item, assignments included, so the leading
        // ones are skipped: with one auxiliary and two results, values[0] is the second item.
        // Running the assignments has already stored the auxiliaries in their slots.
        const double* values = parsers_[c]->Eval(count) + program_.chunks[c].auxiliary_count;
        for (std::size_t k = 0; k < program_.chunks[c].result_count; ++k) out[*target++] = values[k];
    }
}

} // namespace kestrel::models::detail
