// Reading a model file: the TOML document into a Definition, with every
// value's place kept for the messages.
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "definition.hpp"
#include "kestrel/models/model.hpp"
#include "names.hpp"

namespace kestrel::models::detail {

namespace {

Place place_of(const toml::source_region& region) {
    return {static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
}

// The key and the node point into the parsed table, so an Item is usable only as long as that
// table lives.
struct Item {
    std::string_view key;
    Place place; // of the key
    const toml::node* node;
};

// A table's entries in the order of the file (toml++ keeps them sorted by
// key); the order of [variables] is the order of the state vector.
std::vector<Item> in_file_order(const toml::table& table) {
    std::vector<Item> items;
    for (const auto& [key, node] : table) items.push_back({key.str(), place_of(key.source()), &node});
    // Line first, then column, so that an inline table on one line, such as { b = 1, a = 2 }, also
    // yields b before a.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.place.line != b.place.line ? a.place.line < b.place.line
                                            : a.place.column < b.place.column;
    });
    return items;
}

// Checks and converts single entries for read_definition and throws at the place of the first one
// that fails. It keeps the file name by reference, so that string must outlive the Reader. The
// names claimed so far are the only state that changes, and claim() is the only method that
// changes it.
class Reader {
public:
    Reader(const std::string& file) : file_(file) {}

    [[noreturn]] void fail(Place place, const std::string& message) const {
        throw ModelError(file_, place.line, place.column, message);
    }
    [[noreturn]] void fail(const toml::node& node, const std::string& message) const {
        fail(place_of(node.source()), message);
    }

    // Points at the key when the entry is no table, while number() and text() point at the value.
    const toml::table& table(const Item& item) const {
        const toml::table* t = item.node->as_table();
        if (t == nullptr) fail(item.place, in_quotes(item.key) + " must be a table");
        return *t;
    }

    double number(const Item& item, const std::string& what) const {
        // Integers count as numbers, so k = 2 reads as 2.0; a string or a boolean fails here.
        if (!item.node->is_number()) {
            fail(*item.node, what + " " + in_quotes(item.key) + " must be a number");
        }
        const double v = item.node->value<double>().value_or(0.0);
        // TOML can write inf and nan as floats, which pass is_number, so they have to be stopped
        // here.
        if (!std::isfinite(v)) fail(*item.node, what + " " + in_quotes(item.key) + " must be finite");
        return v;
    }

    std::string text(const Item& item, const std::string& what) const {
        const toml::value<std::string>* s = item.node->as_string();
        if (s == nullptr) fail(*item.node, what + " " + in_quotes(item.key) + " must be a string");
        return s->get();
    }

    // A name for a variable, parameter or auxiliary: an identifier, not
    // reserved, not used before in any of the three sections.
    void claim(const Item& item, const char* kind) {
        if (!is_identifier(item.key)) {
            fail(item.place, std::string(kind) + " name " + in_quotes(item.key) +
                                 " is not a name (letters, digits and _, not starting with a digit)");
        }
        if (item.key.size() > longest_name()) {
            fail(item.place, std::string(kind) + " name " + in_quotes(item.key) + " is longer than " +
                                 std::to_string(longest_name()) + " characters");
        }
        if (is_reserved(item.key)) {
            fail(item.place, std::string(kind) + " name " + in_quotes(item.key) +
                                 " is reserved (the time t or a built-in function or constant)");
        }
        // emplace leaves an existing entry alone, so at->second is the kind of the first claim.
        // With k under [parameters] and again under [variables], the second claim fails as
        // "variable 'k' is already a parameter".
        const auto [at, fresh] = claimed_.emplace(std::string(item.key), kind);
        if (!fresh) {
            fail(item.place, std::string(kind) + " " + in_quotes(item.key) + " is already a " + at->second);
        }
    }

    // The variable that an equation key "d<name>/dt" names.
    std::size_t equation_row(const Item& item, const std::map<std::string, std::size_t, std::less<>>& rows,
                             const char* section) const {
        const std::string_view key = item.key;
        // The shortest key with a name in it is "dx/dt", five characters. "d/dt" passes the other
        // two tests and would go on to the look-up with an empty name.
        if (key.size() < 5 || !key.starts_with("d") || !key.ends_with("/dt")) {
            fail(item.place, std::string("key ") + in_quotes(key) + " in [" + section +
                                 "] must read 'd<variable>/dt'");
        }
        // Takes off the leading d and the three characters of "/dt": "dx1/dt" has six characters,
        // so substr(1, 2) leaves "x1".
        const std::string_view name = key.substr(1, key.size() - 4);
        const auto row = rows.find(name);
        if (row == rows.end()) {
            fail(item.place, std::string("[") + section + "] " + in_quotes(key) +
                                 " names no state variable " + in_quotes(name));
        }
        return row->second;
    }

    const std::string& file() const { return file_; }

private:
    const std::string& file_;
    std::map<std::string, std::string, std::less<>> claimed_;
};

// The message for an unknown key in read_definition spells out this same list, so a new key has to
// be added in both places.
const std::set<std::string_view> top_level_keys = {
    "name", "description", "stiff", "evaluator", "time", "parameters", "variables",
    "auxiliaries", "equations", "jacobian", "time_derivative", "reference"};

} // namespace

// The order of the sections matters. Parameters, variables and auxiliaries claim their names in
// turn, and [variables] fills rows, which the equations, the Jacobian, the time derivative and the
// reference need to turn names into indices. Expressions are stored as text with a label and a
// place; their syntax is not checked here. The first problem throws, so a caller gets a complete
// Definition or none.
Definition read_definition(std::string_view text, const std::string& file) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(file));
    } catch (const toml::parse_error& e) {
        // A syntax error leaves as a ModelError with the parser's position, the same type that the
        // checks below throw.
        throw ModelError(file, static_cast<int>(e.source().begin.line),
                         static_cast<int>(e.source().begin.column), std::string(e.description()));
    }
    Reader r(file);
    Definition d;
    d.file = file;

    std::map<std::string_view, Item> top;
    // Going through the keys in file order makes the first unknown one the one reported, before
    // any section is read.
    for (const Item& item : in_file_order(root)) {
        if (top_level_keys.count(item.key) == 0) {
            r.fail(item.place, "unknown key " + in_quotes(item.key) +
                                   " (a model file has name, description, stiff, evaluator, time,"
                                   " parameters, variables, auxiliaries, equations, jacobian,"
                                   " time_derivative, reference)");
        }
        top.emplace(item.key, item);
    }
    // Gives a pointer into top, or null for an absent key. The pointers stay good because top is
    // not changed after this.
    const auto find = [&top](std::string_view key) -> const Item* {
        const auto it = top.find(key);
        return it == top.end() ? nullptr : &it->second;
    };

    // The default is the file name without its folder and last extension: models/decay.toml gives
    // "decay".
    d.name = std::filesystem::path(file).stem().string();
    if (const Item* item = find("name")) d.name = r.text(*item, "the model");
    // An empty name is an error only when the file wrote it. An empty stem, as from an empty file
    // name, becomes "model".
    if (d.name.empty()) {
        if (const Item* item = find("name")) r.fail(*item->node, "the model's name is empty");
        d.name = "model";
    }
    if (const Item* item = find("description")) d.description = r.text(*item, "the model");
    if (const Item* item = find("stiff")) {
        const auto flag = item->node->value<bool>();
        // The is_boolean test refuses stiff = 1, whatever value<bool> makes of an integer.
        if (!item->node->is_boolean() || !flag) r.fail(*item->node, "'stiff' must be true or false");
        d.stiff = *flag;
    }
    if (const Item* item = find("evaluator")) {
        const toml::value<std::string>* s = item->node->as_string();
        // Only these two words pass, so "automatic" is an error in a file; leaving the key out
        // keeps the value a new Definition starts with.
        if (s == nullptr || (s->get() != "compiled" && s->get() != "interpreted")) {
            r.fail(*item->node, "'evaluator' must be \"compiled\" or \"interpreted\"");
        }
        d.evaluator = s->get();
    }

    const Item* time = find("time");
    // An absent entry has no position in the file, so this message, like those for missing
    // [variables] and [equations], is given an empty Place.
    if (time == nullptr) r.fail(Place{}, "missing 'time = [start, end]'");
    const toml::array* span = time->node->as_array();
    if (span == nullptr || span->size() != 2 || !(*span)[0].is_number() || !(*span)[1].is_number()) {
        r.fail(*time->node, "'time' must be [start, end], two numbers");
    }
    d.t0 = (*span)[0].value<double>().value_or(0.0);
    d.t_end = (*span)[1].value<double>().value_or(0.0);
    if (!std::isfinite(d.t0) || !std::isfinite(d.t_end)) r.fail(*time->node, "'time' must be finite");
    // Only equal ends are refused: time = [10, 0], which runs backwards, passes.
    if (d.t0 == d.t_end) r.fail(*time->node, "'time' must span an interval (start != end)");

    if (const Item* item = find("parameters")) {
        for (const Item& p : in_file_order(r.table(*item))) {
            // The name is claimed before the value is read, so a bad name is reported ahead of a
            // bad value in the same entry.
            r.claim(p, "parameter");
            d.parameters.push_back({std::string(p.key), r.number(p, "parameter"), p.place});
        }
    }

    const Item* variables = find("variables");
    if (variables == nullptr) r.fail(Place{}, "missing [variables] (name = initial value)");
    std::map<std::string, std::size_t, std::less<>> rows;
    for (const Item& v : in_file_order(r.table(*variables))) {
        r.claim(v, "variable");
        // The size before push_back is the index the variable is about to get, so rows and
        // d.variables agree. This line must stay ahead of the push_back.
        rows.emplace(std::string(v.key), d.variables.size());
        d.variables.push_back({std::string(v.key), r.number(v, "initial value of"), v.place});
    }
    if (d.variables.empty()) r.fail(variables->place, "[variables] declares no state variable");

    if (const Item* item = find("auxiliaries")) {
        for (const Item& a : in_file_order(r.table(*item))) {
            r.claim(a, "auxiliary");
            // The place kept is that of the value, not of the key, so it leads to the expression
            // itself. The list stays in file order.
            d.auxiliaries.push_back({std::string(a.key),
                                     {r.text(a, "auxiliary"), "the auxiliary " + in_quotes(a.key),
                                      place_of(a.node->source())}});
        }
    }

    const Item* equations = find("equations");
    if (equations == nullptr) r.fail(Place{}, "missing [equations] (\"d<variable>/dt\" = expression)");
    // One slot for each variable lets the equations stand in any order in the file. With x and y
    // declared in that order, "dy/dt" fills slot 1 and "dx/dt" slot 0, even if "dy/dt" comes
    // first.
    std::vector<std::optional<Expression>> by_row(d.variables.size());
    for (const Item& e : in_file_order(r.table(*equations))) {
        const std::size_t row = r.equation_row(e, rows, "equations");
        // No slot is filled twice: the key's text fixes the row, and TOML forbids a repeated key
        // in a table.
        by_row[row] = Expression{r.text(e, "equation"), "the equation " + in_quotes(e.key),
                                 place_of(e.node->source())};
    }
    for (std::size_t i = 0; i < by_row.size(); ++i) {
        if (!by_row[i]) {
            // A missing equation has no place of its own, so the message points at the variable's
            // declaration.
            r.fail(d.variables[i].place, "no equation \"d" + d.variables[i].name +
                                             "/dt\" for the state variable " +
                                             in_quotes(d.variables[i].name));
        }
        d.equations.push_back(std::move(*by_row[i]));
    }

    if (const Item* item = find("jacobian")) {
        // The presence of the section sets this flag, so an empty [jacobian] sets it too. Entries
        // left out are neither filled in nor reported here.
        d.has_jacobian = true;
        for (const Item& e : in_file_order(r.table(*item))) {
            const std::size_t row = r.equation_row(e, rows, "jacobian");
            // Each equation key holds a table of columns. With x and y as rows 0 and 1, "dx/dt" =
            // { y = "a*x" } gives one entry with row 0 and column 1.
            for (const Item& v : in_file_order(r.table(e))) {
                const auto column = rows.find(v.key);
                if (column == rows.end()) {
                    r.fail(v.place, "[jacobian] entry " + in_quotes(v.key) + " of " + in_quotes(e.key) +
                                        " names no state variable");
                }
                d.jacobian.push_back(
                    {row, column->second,
                     {r.text(v, "Jacobian entry"),
                      "the Jacobian entry d(" + std::string(e.key) + ")/d" + std::string(v.key),
                      place_of(v.node->source())}});
            }
        }
    }

    if (const Item* item = find("time_derivative")) {
        // Unlike [equations], this section may leave variables out without an error, and its
        // entries stay in file order, each with its row number.
        d.has_time_derivative = true;
        for (const Item& e : in_file_order(r.table(*item))) {
            const std::size_t row = r.equation_row(e, rows, "time_derivative");
            d.time_derivative.push_back(
                {row, {r.text(e, "time derivative"), "the time derivative of " + in_quotes(e.key),
                       place_of(e.node->source())}});
        }
    }

    if (const Item* item = find("reference")) {
        // Optional slots tell a value that was not given from a given 0.
        std::vector<std::optional<double>> values(d.variables.size());
        for (const Item& v : in_file_order(r.table(*item))) {
            // Only a string under source is taken as the origin of the values. A number there goes
            // on to the look-up, as the value of a state variable named source.
            if (v.key == "source" && v.node->is_string()) {
                d.reference_source = r.text(v, "the reference");
                continue;
            }
            const auto row = rows.find(v.key);
            if (row == rows.end()) {
                r.fail(v.place, "[reference] " + in_quotes(v.key) + " names no state variable");
            }
            values[row->second] = r.number(v, "reference value of");
        }
        std::vector<double> reference;
        // A reference has to be complete: with variables x, y and z and values for x and z only,
        // this fails on y. The values come out in state order, whatever their order in the file.
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!values[i]) {
                r.fail(item->place, "[reference] lacks the state variable " +
                                        in_quotes(d.variables[i].name));
            }
            reference.push_back(*values[i]);
        }
        d.reference = std::move(reference);
    }
    return d;
}

} // namespace kestrel::models::detail
