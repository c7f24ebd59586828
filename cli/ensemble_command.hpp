// `kestrel ensemble MODEL`: many integrations of one model, its members from
// sweeps, a members file or random samples, on all cores and, launched under
// mpirun, on all ranks; the results as CSV or HDF5.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::cli {

struct EnsembleSettings {
    std::string model;
    std::vector<std::string> sweeps;     // --sweep NAME=START:STOP:COUNT[:log]
    std::string members_file;            // --members FILE.csv
    std::optional<std::size_t> samples;  // --samples N
    std::vector<std::string> variations; // --vary NAME=DIST(A,B)
    std::optional<std::uint64_t> seed;   // --seed S (default 1)
    unsigned threads = 0;                // --threads N, 0: all cores
    std::string at;                      // --at TIMES (default: the model's end time)
    std::string output;                  // --output FILE.csv|FILE.h5
    std::string method;                  // rosenbrock, england or empty
    std::optional<double> eps, threshold, atol, rtol, h0, hmin, hmax;
    long max_steps = 1000000; // per member
    std::size_t n = 0;        // size of a scalable catalogue problem
};

// Adds the subcommand to `app`, storing into `into`.
CLI::App* define_ensemble_command(CLI::App& app, EnsembleSettings& into);

int run_ensemble(const EnsembleSettings& settings, const std::string& lib_dir);

} // namespace kestrel::cli
