// The model of `kestrel ensemble`: what the ensemble runner needs of it (a
// problem for given parameters) and what members may vary (its parameters
// and variables by name, with their defaults): a catalogue problem, a model
// file or a compiled plug-in, through the models layer.
#pragma once

#include <cstddef>
#include <string>

#include "kestrel/ensemble/members.hpp"
#include "kestrel/ensemble/runner.hpp"

namespace kestrel::cli {

struct EnsembleModel {
    std::string name;
    ensemble::ModelInputs inputs;
    ensemble::ProblemFactory factory;
    double t0 = 0.0;
    double t_end = 0.0;
    bool stiff = false;
    bool autonomous = true;
    double atol_scale = 1.0; // atol = atol_scale * rtol when only rtol is given
    double h0 = 0.0;         // a first step, 0 for the kit's estimate
};

// The model `name` names (a catalogue name or a file); `n` sizes a scalable catalogue problem (0: its
// default). Throws UsageError.
EnsembleModel ensemble_model(const std::string& name, std::size_t n);

} // namespace kestrel::cli
