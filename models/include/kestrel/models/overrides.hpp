// Settings a user gives by name on the command line (--param k1=0.5,
// --y0 prey=10, --atol NO=1e-12, --t-end 100) and the catalogue-style entry
// of a model with them applied.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/models/model.hpp"

namespace kestrel::models {

struct Assignment {
    std::string name;
    double value = 0.0;
};

// "NAME=VALUE": NAME a name (letters, digits, _), VALUE a finite number, the
// whole text read. `option` (e.g. "--param") begins the message of the
// ModelError thrown otherwise.
Assignment parse_assignment(std::string_view text, std::string_view option);

// Each of `texts`; a name given twice is refused.
std::vector<Assignment> parse_assignments(std::span<const std::string> texts,
                                          std::string_view option);

// The model's parameter defaults with the assignments applied, in the
// model's order. An unknown name is refused with the list of known ones.
std::vector<double> parameter_values(const Model& model, std::span<const Assignment> assignments);

// The model's initial values with the assignments applied.
std::vector<double> initial_values(const Model& model, std::span<const Assignment> assignments);

// One value per state variable: `fallback` unless the variable is named in
// `assignments` (for per-component tolerances, --atol NAME=VALUE). `option`
// names the setting in messages.
std::vector<double> per_variable(const Model& model, std::span<const Assignment> assignments,
                                 double fallback, std::string_view option);

struct Overrides {
    std::vector<Assignment> parameters; // --param
    std::vector<Assignment> initial;    // --y0
    std::optional<double> t_end;        // --t-end
};

// The model as a catalogue entry with the overrides applied: the problem
// for the chosen parameters, the chosen initial values and end time. The
// reference solution is kept only while nothing it depends on was changed.
// Throws ModelError for unknown names and an end time that is not finite or
// equals the start.
problems::Entry make_entry(const Model& model, const Overrides& overrides = {});

} // namespace kestrel::models
