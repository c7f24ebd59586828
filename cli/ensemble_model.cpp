#include "ensemble_model.hpp"

#include <stdexcept>

#include "kestrel/problems.hpp"
#include "usage_error.hpp"

#ifdef KESTREL_WITH_MODELS
#include "kestrel/models/model.hpp"
#endif

namespace kestrel::cli {

#ifdef KESTREL_WITH_MODELS

EnsembleModel ensemble_model(const std::string& spec, std::size_t n) {
    models::Model model;
    try {
        problems::Parameters catalogue;
        catalogue.n = n;
        model = models::load_model(spec, catalogue);
    } catch (const models::ModelError& e) {
        throw UsageError(e.what());
    }
    EnsembleModel m;
    m.name = model.name;
    for (const models::Parameter& p : model.parameters) {
        m.inputs.parameters.push_back(p.name);
        m.inputs.parameter_defaults.push_back(p.value);
    }
    m.inputs.variables = model.variables;
    m.inputs.initial_defaults = model.initial;
    // Model::problem is const and makes functions of their own for each
    // call, so the pool's threads may call it at once.
    m.factory = [model](std::span<const double> parameters) { return model.problem(parameters); };
    m.t0 = model.t0;
    m.t_end = model.t_end;
    m.stiff = model.stiff;
    m.autonomous = model.autonomous;
    m.atol_scale = model.atol_scale;
    m.h0 = model.h0;
    return m;
}

#else

EnsembleModel ensemble_model(const std::string& spec, std::size_t n) {
    problems::Entry entry;
    try {
        problems::Parameters p;
        p.n = n;
        entry = problems::make(spec, p);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string(e.what()) + " (see 'kestrel problems')");
    }
    EnsembleModel m;
    m.name = entry.name;
    for (std::size_t i = 0; i < entry.problem.n; ++i) {
        std::string name = "y";
        name += std::to_string(i + 1);
        m.inputs.variables.push_back(std::move(name));
    }
    m.inputs.initial_defaults = entry.y0;
    m.factory = [problem = entry.problem](std::span<const double>) { return problem; };
    m.t0 = entry.t0;
    m.t_end = entry.t_end;
    m.stiff = entry.stiff;
    m.autonomous = entry.autonomous;
    m.atol_scale = entry.atol_scale;
    m.h0 = entry.h0;
    return m;
}

#endif

} // namespace kestrel::cli
