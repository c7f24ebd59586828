// Compiled models: a shared library exporting the descriptor of
// kestrel/model.h, checked before anything in it is called.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "names.hpp"
#include "sources.hpp"

namespace kestrel::models {

namespace detail {

namespace {

// A plug-in callback as a std::function target; a nonzero return refuses
// the point, which the kit answers with a smaller step.
template <class Callback>
class PluginFunction {
public:
    PluginFunction(std::shared_ptr<const host::Library> library, Callback callback, int32_t n,
                   std::vector<double> parameters, void* user, const char* what)
        : library_(std::move(library)), callback_(callback), n_(n),
          parameters_(std::move(parameters)), user_(user), what_(what) {}

    void operator()(double t, std::span<const double> y, std::span<double> out) const {
        if (callback_(n_, t, y.data(), parameters_.data(), user_, out.data()) != 0) {
            char when[40];
            std::snprintf(when, sizeof when, "%.17g", t);
            throw host::DomainError(library_->file() + ": " + what_ + " refused the point at t = " + when);
        }
    }

private:
    std::shared_ptr<const host::Library> library_;
    Callback callback_;
    int32_t n_;
    std::vector<double> parameters_;
    void* user_;
    const char* what_;
};

class Checks {
public:
    explicit Checks(const std::string& file) : file_(file) {}

    [[noreturn]] void fail(const std::string& message) const {
        throw ModelError(file_ + ": " + message);
    }

    // `count` names, each a distinct identifier, then the NULL that ends the
    // list; a list that ends early or late means n (or the parameter count)
    // disagrees with the names.
    std::vector<std::string> names(const char* const* list, int32_t count, const char* what,
                                   const char* count_name) const {
        if (count == 0 && list == nullptr) return {};
        if (list == nullptr) fail(std::string("the descriptor has no ") + what + " names");
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (int32_t i = 0; i < count; ++i) {
            if (list[i] == nullptr) {
                fail(std::string("the descriptor declares ") + count_name + " = " +
                     std::to_string(count) + " but names only " + std::to_string(i) + " " + what +
                     (i == 1 ? "" : "s"));
            }
            const std::string name = list[i];
            if (!is_identifier(name)) fail(std::string(what) + " name " + in_quotes(name) + " is not a name");
            if (!seen.insert(name).second) fail(std::string(what) + " " + in_quotes(name) + " is named twice");
            out.push_back(name);
        }
        if (list[count] != nullptr) {
            fail(std::string("the descriptor declares ") + count_name + " = " + std::to_string(count) +
                 " but names more " + what + "s (the list must end with NULL)");
        }
        return out;
    }

    std::vector<double> values(const double* list, int32_t count, const char* what) const {
        if (count == 0) return {};
        if (list == nullptr) fail(std::string("the descriptor has no ") + what);
        std::vector<double> out(list, list + count);
        for (const double v : out) {
            if (!std::isfinite(v)) fail(std::string("the descriptor's ") + what + " are not all finite");
        }
        return out;
    }

private:
    const std::string& file_;
};

// The largest n the loader accepts, so that n*n entries of a Jacobian stay
// far inside size_t and the stiff solver's limit is the binding one.
constexpr int32_t largest_n = 1 << 24;

} // namespace

host::Problem PluginSource::problem(std::span<const double> parameters) const {
    const KestrelModel& d = *descriptor_;
    const std::vector<double> values(parameters.begin(), parameters.end());
    host::Problem p;
    p.n = static_cast<std::size_t>(d.n);
    p.time_independent = d.autonomous != 0; // SROSA takes only such a problem
    p.f = PluginFunction<KestrelModelRhs>(library_, d.rhs, d.n, values, d.user, "f");
    // The plug-in declares that f and df/dy ignore t: SROSA may take it.
    p.time_independent = d.autonomous != 0;
    if (d.jacobian != nullptr) {
        p.jacobian = PluginFunction<KestrelModelJacobian>(library_, d.jacobian, d.n, values, d.user,
                                                          "the Jacobian");
    }
    if (d.time_derivative != nullptr) {
        p.time_derivative = PluginFunction<KestrelModelTimeDerivative>(
            library_, d.time_derivative, d.n, values, d.user, "df/dt");
    } else if (d.autonomous != 0) {
        p.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
            std::fill(ft.begin(), ft.end(), 0.0);
        };
    }
    return p;
}

} // namespace detail

Model load_plugin(const std::string& path) {
    // dlopen searches the loader's path for a name without '/', so a file in
    // the current folder is named by a path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    std::shared_ptr<const host::Library> library;
    KestrelModelEntry entry = nullptr;
    try {
        library = std::make_shared<const host::Library>(file);
        entry = reinterpret_cast<KestrelModelEntry>(library->symbol(KESTREL_MODEL_SYMBOL));
    } catch (const host::LoadError& e) {
        throw ModelError(std::string(e.what()) + " (a model plug-in exports " KESTREL_MODEL_SYMBOL
                                                 "(), see kestrel/model.h)");
    }
    const detail::Checks check(path);
    const KestrelModel* d = entry();
    if (d == nullptr) check.fail(KESTREL_MODEL_SYMBOL "() returned no descriptor");
    if (d->version != KESTREL_MODEL_VERSION) {
        check.fail("the descriptor has version " + std::to_string(d->version) +
                   "; this program reads version " + std::to_string(KESTREL_MODEL_VERSION) +
                   " (rebuild the plug-in against this kestrel/model.h)");
    }
    // A descriptor of this version may be larger (fields appended later), not
    // smaller: the fields read here must all be inside it.
    if (d->size < static_cast<int32_t>(sizeof(KestrelModel))) {
        check.fail("the descriptor is " + std::to_string(d->size) + " bytes, smaller than the " +
                   std::to_string(sizeof(KestrelModel)) + " of version " +
                   std::to_string(KESTREL_MODEL_VERSION));
    }
    if (d->n < 1 || d->n > detail::largest_n) {
        check.fail("the descriptor declares n = " + std::to_string(d->n) +
                   " (it must be from 1 to " + std::to_string(detail::largest_n) + ")");
    }
    if (d->parameter_count < 0 || d->parameter_count > detail::largest_n) {
        check.fail("the descriptor declares " + std::to_string(d->parameter_count) + " parameters");
    }
    if (d->rhs == nullptr) check.fail("the descriptor has no right-hand side f");

    Model m;
    m.origin = Origin::plugin;
    m.location = path;
    m.name = d->name != nullptr && d->name[0] != '\0' ? d->name : "plugin";
    if (d->description != nullptr) m.description = d->description;
    m.variables = check.names(d->variable_names, d->n, "variable", "n");
    m.initial = check.values(d->initial_values, d->n, "initial values");
    const std::vector<std::string> names =
        check.names(d->parameter_names, d->parameter_count, "parameter", "parameter_count");
    const std::vector<double> defaults =
        check.values(d->parameter_defaults, d->parameter_count, "parameter defaults");
    for (std::size_t k = 0; k < names.size(); ++k) m.parameters.push_back({names[k], defaults[k]});
    for (const std::string& v : m.variables) {
        if (m.parameter_index(v)) check.fail("the name " + detail::in_quotes(v) + " is a variable and a parameter");
    }
    if (!std::isfinite(d->t0) || !std::isfinite(d->t_end) || d->t0 == d->t_end) {
        check.fail("the descriptor's time span is not a finite interval");
    }
    m.t0 = d->t0;
    m.t_end = d->t_end;
    m.stiff = d->stiff != 0;
    m.autonomous = d->autonomous != 0;
    m.has_jacobian = d->jacobian != nullptr;
    m.has_time_derivative = d->time_derivative != nullptr;
    if (d->reference != nullptr) {
        m.reference = check.values(d->reference, d->n, "reference values");
        if (d->reference_source != nullptr) m.reference_source = d->reference_source;
    }
    m.source = std::make_shared<const detail::PluginSource>(library, d);
    return m;
}

} // namespace kestrel::models
