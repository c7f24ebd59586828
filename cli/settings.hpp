// What the subcommands share: how to find the libraries and how a problem is
// to be solved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrel/host.hpp"
#include "kestrel/problems.hpp"

namespace kestrel::cli {

struct SolveSettings {
    std::string problem;
    std::string method; // "rosenbrock", "england", or empty for the problem's own kind
    std::optional<double> eps, threshold, atol, rtol;
    std::optional<double> h0, hmin, hmax, t_end;
    std::size_t n = 0;
    double eccentricity = 0.5;
    std::string csv, plot;
    long max_steps = 10000000;
    std::string blas_threads = "auto"; // --blas-threads: "auto" or a count
};

// The folder the libraries are loaded from: --lib-dir, or the lib folder
// beside the executable's bin folder, or the loader's search.
std::string library_folder(const std::string& requested);

// The kit's method for a catalogue entry and a --method value.
host::Method choose_method(const problems::Entry& entry, const std::string& method);

// Tolerances from the options: the libraries' eps/threshold, or atol/rtol
// (rtol = 1e-6 and atol = rtol * the problem's scale when neither is given).
host::Tolerances choose_tolerances(const problems::Entry& entry, const SolveSettings& s);

// Sets the BLAS's threads for a problem of n equations: a count, or "auto"
// (one thread below host::blas_thread_crossover equations, the BLAS's own
// choice from there on). Returns the summary's line; a count the BLAS
// cannot take is reported on stderr. Throws UsageError for another setting.
std::string apply_blas_threads(const std::string& setting, std::size_t n,
                               const host::LoadedSolvers& solvers);

int run_problems();
int run_solve(const SolveSettings& settings, const std::string& lib_dir);
int run_testset(const std::vector<double>& eps_list, const std::string& csv,
                const std::string& lib_dir);

} // namespace kestrel::cli
