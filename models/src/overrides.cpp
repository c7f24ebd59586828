/*
 * Parses NAME=VALUE texts and applies them to a model's own values. Parsing checks form and
 * repeats without a model; the functions after it look each name up in one and throw ModelError if
 * it is not there. make_entry puts the overridden parameters, initial values and end time together
 * with the model's other data into one problem entry.
 */
#include "kestrel/models/overrides.hpp"

#include <charconv>
#include <cmath>
#include <set>

#include "names.hpp"

namespace kestrel::models {

namespace {

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string known(const std::vector<std::string>& names) {
    if (names.empty()) return "it has none";
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return "it has " + list;
}

std::vector<std::string> parameter_names(const Model& m) {
    std::vector<std::string> names;
    for (const Parameter& p : m.parameters) names.push_back(p.name);
    return names;
}

// Does not return, so callers may dereference the index right after their test.
[[noreturn]] void unknown(const Model& m, const char* kind, const std::string& name,
                          const std::vector<std::string>& names) {
    throw ModelError("model " + detail::in_quotes(m.name) + " has no " + kind + " " +
                     detail::in_quotes(name) + " (" + known(names) + ")");
}

} // namespace

Assignment parse_assignment(std::string_view text, std::string_view option) {
    const std::string what = std::string(option) + " " + detail::in_quotes(text);
    // Splits at the first '=', so "a=b=1" has the value "b=1" and fails as a number.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) throw ModelError(what + ": expected NAME=VALUE");
    const std::string_view name = trimmed(text.substr(0, equals));
    std::string_view value = trimmed(text.substr(equals + 1));
    if (!detail::is_identifier(name)) throw ModelError(what + ": " + detail::in_quotes(name) + " is not a name");
    // from_chars accepts no leading plus, so "+2.5" becomes "2.5" first. Only one is taken off:
    // "++1" still fails.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    double v = 0.0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
    // from_chars stops at the first character it cannot use, so the end must be reached as well:
    // "1.5x" stops at x and is refused. A value out of range, such as 1e999, sets error.
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        throw ModelError(what + ": " + detail::in_quotes(value) + " is not a number");
    }
    // from_chars also reads "inf" and "nan", which get as far as this test.
    if (!std::isfinite(v)) throw ModelError(what + ": the value must be finite");
    return {std::string(name), v};
}

std::vector<Assignment> parse_assignments(std::span<const std::string> texts, std::string_view option) {
    std::vector<Assignment> out;
    std::set<std::string> seen;
    for (const std::string& text : texts) {
        Assignment a = parse_assignment(text, option);
        // Compares the parsed names, so "k=1" and " k = 2" count as the same one.
        if (!seen.insert(a.name).second) {
            throw ModelError(std::string(option) + " sets " + detail::in_quotes(a.name) + " twice");
        }
        out.push_back(std::move(a));
    }
    return out;
}

// Starts from the defaults, so a parameter without an assignment keeps its value. If a name came
// twice, the later value would win; parse_assignments is what refuses repeats.
std::vector<double> parameter_values(const Model& model, std::span<const Assignment> assignments) {
    std::vector<double> values = model.default_parameters();
    for (const Assignment& a : assignments) {
        const auto k = model.parameter_index(a.name);
        if (!k) unknown(model, "parameter", a.name, parameter_names(model));
        values[*k] = a.value;
    }
    return values;
}

std::vector<double> initial_values(const Model& model, std::span<const Assignment> assignments) {
    std::vector<double> y0 = model.initial;
    for (const Assignment& a : assignments) {
        const auto i = model.variable_index(a.name);
        if (!i) unknown(model, "state variable", a.name, model.variables);
        y0[*i] = a.value;
    }
    return y0;
}

// One value for each state variable, in state order: for x and y, a fallback of 1e-6 and the
// assignment y = 1e-9, the result is {1e-6, 1e-9}.
std::vector<double> per_variable(const Model& model, std::span<const Assignment> assignments,
                                 double fallback, std::string_view option) {
    std::vector<double> values(model.size(), fallback);
    for (const Assignment& a : assignments) {
        const auto i = model.variable_index(a.name);
        if (!i) {
            throw ModelError(std::string(option) + " " + detail::in_quotes(a.name) +
                             ": no such state variable (" + known(model.variables) + ")");
        }
        values[*i] = a.value;
    }
    return values;
}

problems::Entry make_entry(const Model& model, const Overrides& overrides) {
    const std::vector<double> parameters = parameter_values(model, overrides.parameters);
    problems::Entry e;
    e.name = model.name;
    e.description = model.description;
    e.stiff = model.stiff;
    e.autonomous = model.autonomous;
    e.t0 = model.t0;
    e.t_end = overrides.t_end.value_or(model.t_end);
    if (!std::isfinite(e.t_end)) throw ModelError("the end time must be a finite number");
    // Only equality is refused; an end before the start passes.
    if (e.t_end == e.t0) throw ModelError("the end time equals the start time");
    e.y0 = initial_values(model, overrides.initial);
    e.problem = model.problem(parameters);
    // The reference belongs to the model as it was defined, so a changed parameter, initial value
    // or end time leaves it out. Values are compared, not the presence of overrides: setting k to
    // its default keeps the reference.
    const bool unchanged = e.t_end == model.t_end && e.y0 == model.initial &&
                           parameters == model.default_parameters();
    if (unchanged) {
        e.reference = model.reference;
        e.reference_source = model.reference_source;
    }
    e.atol_scale = model.atol_scale;
    e.h0 = model.h0;
    e.log_time = model.log_time;
    e.log_values = model.log_values;
    return e;
}

} // namespace kestrel::models
