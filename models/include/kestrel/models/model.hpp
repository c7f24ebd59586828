// A model: a system dy/dt = f(t, y; p) with names for its variables and
// parameters, defaults for both, a time span and a stiffness hint. It comes
// from a model file of expressions (TOML), from a compiled plug-in (a shared
// library exporting the descriptor of kestrel/model.h) or from the problem
// catalogue, and turns into a host::Problem for any parameter values.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/host/integrator.hpp"
#include "kestrel/problems.hpp"

namespace kestrel::models {

// Every failure of this layer: a model file that does not read, a plug-in
// the loader refuses, an unknown name. what() is one line; for a file it
// begins "file:line:column: " (line and column counted from 1).
class ModelError : public std::invalid_argument {
public:
    explicit ModelError(const std::string& message);
    ModelError(const std::string& file, int line, int column, const std::string& message);

    const std::string& file() const { return file_; }
    int line() const { return line_; }     // 0 when the error has no place in a file
    int column() const { return column_; } // 0 when unknown

private:
    std::string file_;
    int line_ = 0;
    int column_ = 0;
};

enum class Origin {
    catalogue, // a problem of kestrel/problems.hpp
    file,      // a model file of expressions
    plugin,    // a shared library exporting kestrel_model
};

const char* origin_name(Origin origin);

// How a model file's expressions are evaluated.
enum class Evaluator {
    automatic,   // as the file's `evaluator` key says, else compiled where the build can
    compiled,    // native code generated from the expressions (TinyCC), the fast way
    interpreted, // the expression library's byte code (muparser)
};

const char* evaluator_name(Evaluator evaluator); // "automatic", "compiled", "interpreted"

struct Parameter {
    std::string name;
    double value = 0.0; // the default
};

namespace detail {
// What builds the functions of a model for given parameter values.
class Source {
public:
    virtual ~Source() = default;
    virtual host::Problem problem(std::span<const double> parameters) const = 0;
};
} // namespace detail

class Model {
public:
    Origin origin = Origin::file;
    std::string location; // the file or plug-in path, or the catalogue name
    std::string name;
    std::string description;
    std::vector<std::string> variables; // the state vector's components in order
    std::vector<double> initial;        // y at t0, one per variable
    std::vector<Parameter> parameters;  // in declaration order
    double t0 = 0.0;
    double t_end = 0.0;
    bool stiff = false;
    bool autonomous = true;    // f and df/dy do not depend on t
    bool has_jacobian = false; // df/dy is given (else finite differences)
    bool has_time_derivative = false; // df/dt is given (else zero or differences)
    // How a model file's functions evaluate, as the loader settled it:
    // compiled or interpreted (catalogue problems and plug-ins are compiled
    // code). When compiled code was asked for but could not be made, the
    // model is interpreted and evaluator_note says why, in one line.
    Evaluator evaluator = Evaluator::compiled;
    std::string evaluator_note;
    std::optional<std::vector<double>> reference; // y at t_end with the defaults
    std::string reference_source;
    // Carried over from a catalogue entry (see problems::Entry); a model file
    // or plug-in keeps the defaults.
    double atol_scale = 1.0;
    double h0 = 0.0;
    bool log_time = false;
    bool log_values = false;

    std::size_t size() const { return variables.size(); }
    std::optional<std::size_t> variable_index(std::string_view name) const;
    std::optional<std::size_t> parameter_index(std::string_view name) const;
    std::vector<double> default_parameters() const;

    // f, df/dy and df/dt with these parameter values, one per parameter. Each
    // copy of the problem's functions evaluates on its own (a model file's
    // copies compile their expressions again), so copies may run on
    // different threads; one copy is for one thread at a time. Throws
    // ModelError when the count of values is wrong.
    host::Problem problem(std::span<const double> parameter_values) const;
    host::Problem problem() const { return problem(default_parameters()); }

    std::shared_ptr<const detail::Source> source;
};

// The model that `name_or_path` names: a catalogue problem by name, else an existing
// file: a plug-in when it is an ELF shared library (e.g. ./libmymodel.so), a
// model file otherwise. A catalogue name wins over a file of that name in
// the current folder, which ./name reaches. `catalogue` applies to catalogue
// problems only (their size n and eccentricity), `evaluator` to model files
// only (automatic: the file's choice, else compiled). Throws ModelError.
Model load_model(const std::string& name_or_path, const problems::Parameters& catalogue = {},
                 Evaluator evaluator = Evaluator::automatic);

// Each of the three kinds directly.
Model load_model_file(const std::string& path, Evaluator evaluator = Evaluator::automatic);
Model parse_model_text(std::string_view text, const std::string& file_name,
                       Evaluator evaluator = Evaluator::automatic);
Model load_plugin(const std::string& path);
Model catalogue_model(const std::string& name, const problems::Parameters& parameters = {});

// The text `kestrel describe` prints: name, origin, variables with initial
// values, parameters with defaults, time span, hints and what is given.
std::string describe(const Model& model);

} // namespace kestrel::models
