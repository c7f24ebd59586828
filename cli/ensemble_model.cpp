#include "ensemble_model.hpp"

#include <stdexcept>

#include "kestrel/problems.hpp"
#include "usage_error.hpp"

namespace kestrel::cli {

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

} // namespace kestrel::cli
