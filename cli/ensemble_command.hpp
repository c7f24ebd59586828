// `kestrel ensemble MODEL`: many integrations of one model, its members from
// sweeps, a members file or random samples, on all cores and, launched under
// mpirun, on all ranks; the results as CSV or HDF5.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "ensemble_settings.hpp"

namespace kestrel::cli {

// Adds the subcommand to `app`, storing into `into` (ensemble_options.cpp,
// part of the command line that the manual page is made from).
void define_ensemble(CLI::App& app, EnsembleSettings& into);

int run_ensemble(const EnsembleSettings& settings, const std::string& lib_dir);

} // namespace kestrel::cli
