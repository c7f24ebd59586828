#include "ensemble_model.hpp"

#include "kestrel/problems.hpp"
#include "usage_error.hpp"

#include "kestrel/models/model.hpp"

namespace kestrel::cli {

EnsembleModel ensemble_model(const std::string& name, std::size_t n) {
    models::Model model;
    try {
        problems::Parameters catalogue;
        catalogue.n = n;
        model = models::load_model(name, catalogue);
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


} // namespace kestrel::cli
