// Finding and loading a model by what the user typed, and describing it.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "definition.hpp"
#include "names.hpp"
#include "sources.hpp"

namespace kestrel::models {

namespace detail {

// Hands out a copy of the stored problem. The values are ignored because catalogue parameters were
// applied when the problem was made, in catalogue_model().
host::Problem CatalogueSource::problem(std::span<const double>) const { return problem_; }

} // namespace detail

namespace {

// Compares exactly, case included, and the first match wins; nullopt when there is none.
std::optional<std::size_t> index_of(std::span<const std::string> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

// Tells a plug-in by its first four bytes rather than its name. A file that cannot be opened or is
// shorter than that gives false.
bool is_shared_library(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would run on into it.
    return in.gcount() == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// The shortest decimal text that reads back as the same double, so 0.1 prints as 0.1. The longest
// such text has 24 characters, as in -2.2250738585072014e-308, which fits the buffer, so the error
// code is not looked at.
std::string shortest(double v) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

} // namespace

std::optional<std::size_t> Model::variable_index(std::string_view name) const {
    return index_of(variables, name);
}

std::optional<std::size_t> Model::parameter_index(std::string_view name) const {
    for (std::size_t k = 0; k < parameters.size(); ++k) {
        if (parameters[k].name == name) return k;
    }
    return std::nullopt;
}

// In the order of the parameters, which is the order problem() expects its values in.
std::vector<double> Model::default_parameters() const {
    std::vector<double> values;
    for (const Parameter& p : parameters) values.push_back(p.value);
    return values;
}

// Values are matched to parameters by position, so a wrong count is refused before the source sees
// them. A catalogue model lists no parameters and therefore takes an empty span.
host::Problem Model::problem(std::span<const double> parameter_values) const {
    if (parameter_values.size() != parameters.size()) {
        throw ModelError("model " + detail::in_quotes(name) + " has " +
                         std::to_string(parameters.size()) + " parameters, not " +
                         std::to_string(parameter_values.size()));
    }
    if (!source) throw ModelError("model " + detail::in_quotes(name) + " has no functions");
    return source->problem(parameter_values);
}

namespace {

// Native code for the model when it is to be compiled and can be; else the
// model is interpreted, with the reason in `note` unless interpretation was
// what was asked for.
std::shared_ptr<const detail::NativeCode> native_code(const detail::CompiledModel& compiled,
                                                      Evaluator wanted, std::string& note) {
    if (wanted == Evaluator::interpreted) return nullptr;
    const std::string fallback = "the expressions are interpreted: ";
    // Tested first because the generator works from the trees, and these are left empty when the
    // reading failed.
    if (!compiled.untranslatable.empty()) {
        note = fallback + "the code generator cannot take " + compiled.untranslatable;
        return nullptr;
    }
    // These two failures turn into a note and the model still loads; other exceptions pass through
    // to the caller.
    try {
        return detail::compile_native(compiled);
    } catch (const detail::CodeGenerationError& e) {
        note = fallback + e.what();
    } catch (const detail::Untranslatable& e) {
        note = fallback + "the code generator cannot take an expression: " + e.what();
    }
    return nullptr;
}

} // namespace

// Errors in the text or its expressions are thrown by read_definition() and compile(), before
// native code is tried.
Model parse_model_text(std::string_view text, const std::string& file_name, Evaluator evaluator) {
    const detail::Definition d = detail::read_definition(text, file_name);
    detail::CompiledModel compiled = detail::compile(d);
    // The caller's choice first, then the file's, then compiled code.
    Evaluator wanted = evaluator;
    if (wanted == Evaluator::automatic) {
        // An automatic choice with no "interpreted" in the file leads to compiled code, so the
        // file can opt out of compilation but the caller has the last word.
        wanted = d.evaluator == "interpreted" ? Evaluator::interpreted : Evaluator::compiled;
    }
    std::string note;
    // Has to come before compiled is moved into the source at the end, as does the reading of
    // compiled.autonomous.
    std::shared_ptr<const detail::NativeCode> native = native_code(compiled, wanted, note);
    Model m;
    m.origin = Origin::file;
    m.location = file_name;
    m.name = d.name;
    m.description = d.description;
    for (const detail::NamedValue& v : d.variables) {
        m.variables.push_back(v.name);
        m.initial.push_back(v.value);
    }
    for (const detail::NamedValue& p : d.parameters) m.parameters.push_back({p.name, p.value});
    m.t0 = d.t0;
    m.t_end = d.t_end;
    m.stiff = d.stiff;
    m.autonomous = compiled.autonomous;
    m.has_jacobian = d.has_jacobian;
    m.has_time_derivative = d.has_time_derivative;
    m.reference = d.reference;
    m.reference_source = d.reference_source;
    // Records what was achieved, not what was wanted: a failed compilation shows here as
    // interpreted, with the reason in the note.
    m.evaluator = native ? Evaluator::compiled : Evaluator::interpreted;
    m.evaluator_note = note;
    m.source = std::make_shared<const detail::ExpressionSource>(std::move(compiled), std::move(native));
    return m;
}

// The path doubles as the file name in error messages. Binary mode hands the bytes to the reader
// unchanged.
Model load_model_file(const std::string& path, Evaluator evaluator) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModelError("cannot read the model file " + detail::in_quotes(path));
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the input stream, not `text`: inserting an empty file sets the fail bit of `text`,
    // though nothing went wrong in reading. An empty file thus reaches the parser as empty text.
    if (in.bad()) throw ModelError("cannot read the model file " + detail::in_quotes(path));
    return parse_model_text(text.str(), path, evaluator);
}

Model catalogue_model(const std::string& name, const problems::Parameters& parameters) {
    problems::Entry e;
    try {
        // An unknown name or unsuitable parameter that the catalogue reports as invalid_argument
        // becomes a ModelError, so callers have one type to catch.
        e = problems::make(name, parameters);
    } catch (const std::invalid_argument& error) {
        throw ModelError(error.what());
    }
    Model m;
    m.origin = Origin::catalogue;
    m.location = name;
    m.name = e.name;
    m.description = e.description;
    // The names count from 1 while the indices count from 0: for n = 2 they are y1 and y2.
    for (std::size_t i = 0; i < e.problem.n; ++i) {
        std::string name = "y"; // (not "y" + ...: g++ 12 warns falsely on that form)
        name += std::to_string(i + 1);
        m.variables.push_back(name);
    }
    m.initial = e.y0;
    m.t0 = e.t0;
    m.t_end = e.t_end;
    m.stiff = e.stiff;
    m.autonomous = e.autonomous;
    // Whether the derivatives are given is read from the callables themselves, so this must come
    // before e.problem is moved away below.
    m.has_jacobian = static_cast<bool>(e.problem.jacobian);
    m.has_time_derivative = static_cast<bool>(e.problem.time_derivative);
    m.reference = e.reference;
    m.reference_source = e.reference_source;
    m.atol_scale = e.atol_scale;
    m.h0 = e.h0;
    m.log_time = e.log_time;
    m.log_values = e.log_values;
    m.source = std::make_shared<const detail::CatalogueSource>(std::move(e.problem));
    return m;
}

Model load_model(const std::string& name_or_path, const problems::Parameters& catalogue,
                 Evaluator evaluator) {
    // A catalogue name keeps its meaning even beside a file of that name; such
    // a file is reached as ./name.
    const std::vector<std::string> names = problems::names();
    if (index_of(names, name_or_path)) return catalogue_model(name_or_path, catalogue);
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as no file instead of
    // throwing a filesystem error.
    if (std::filesystem::is_regular_file(name_or_path, ec)) {
        // A .toml name goes straight to the text reader; a file with another ending is taken as a
        // plug-in or as model text according to its contents.
        if (!name_or_path.ends_with(".toml") && is_shared_library(name_or_path))
            return load_plugin(name_or_path);
        return load_model_file(name_or_path, evaluator);
    }
    // Reached for something that exists but is no regular file, such as a directory.
    if (std::filesystem::exists(name_or_path, ec)) {
        throw ModelError(detail::in_quotes(name_or_path) + " is not a file");
    }
    if (name_or_path.ends_with(".toml")) {
        throw ModelError("cannot read the model file " + detail::in_quotes(name_or_path) +
                         ": no such file");
    }
    // The second test catches names with a version after the ending, such as libdecay.so.1.
    if (name_or_path.ends_with(".so") || name_or_path.find(".so.") != std::string::npos) {
        throw ModelError("cannot load the plug-in " + detail::in_quotes(name_or_path) +
                         ": no such file");
    }
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    throw ModelError(detail::in_quotes(name_or_path) +
                     " is no catalogue problem (" + list + "), model file or plug-in");
}

std::string describe(const Model& m) {
    std::ostringstream out;
    out << "model       " << m.name << " (" << origin_name(m.origin) << " " << m.location << ")\n";
    if (!m.description.empty()) out << "            " << m.description << "\n";
    out << "size        n = " << m.size() << ", " << (m.stiff ? "stiff" : "non-stiff") << ", "
        << (m.autonomous ? "autonomous" : "non-autonomous") << "\n";
    out << "time        " << shortest(m.t0) << " -> " << shortest(m.t_end) << "\n";
    out << "df/dy       " << (m.has_jacobian ? "given" : "finite differences") << "\n";
    // Without a given derivative, an autonomous model needs no differences, as its df/dt is zero.
    out << "df/dt       "
        << (m.has_time_derivative ? "given"
                                  : (m.autonomous ? "zero (autonomous)" : "finite differences"))
        << "\n";
    if (m.origin == Origin::file) {
        out << "evaluator   "
            << (m.evaluator == Evaluator::compiled
                    ? std::string("compiled to native code (") + detail::NativeCode::generator() + ")"
                    : std::string("interpreted (muparser)"))
            << "\n";
        if (!m.evaluator_note.empty()) out << "            " << m.evaluator_note << "\n";
    }
    if (m.reference) {
        out << "reference   at t = " << shortest(m.t_end);
        if (!m.reference_source.empty()) out << " (" << m.reference_source << ")";
        out << "\n";
    }
    // The column is as wide as the longest name, and at least 4. Since no name exceeds it, the
    // unsigned subtraction in row() cannot wrap: at width 5, x is followed by 6 spaces and alpha
    // by 2.
    std::size_t width = 4;
    for (const std::string& v : m.variables) width = std::max(width, v.size());
    for (const Parameter& p : m.parameters) width = std::max(width, p.name.size());
    const auto row = [&](const std::string& name, double value) {
        out << "  " << name << std::string(width - name.size() + 2, ' ') << shortest(value) << "\n";
    };
    out << "variables   (initial values, set with --y0 NAME=VALUE)\n";
    for (std::size_t i = 0; i < m.size(); ++i) row(m.variables[i], m.initial[i]);
    if (m.parameters.empty()) {
        out << "parameters  none\n";
    } else {
        out << "parameters  (defaults, set with --param NAME=VALUE)\n";
        for (const Parameter& p : m.parameters) row(p.name, p.value);
    }
    return out.str();
}

} // namespace kestrel::models
