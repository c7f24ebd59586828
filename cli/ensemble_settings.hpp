// What a `kestrel ensemble` command line says.
#pragma once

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
    std::vector<std::string> params;     // --param NAME=VALUE, the same for every member
    std::vector<std::string> y0;         // --y0 NAME=VALUE
    unsigned threads = 0;                // --threads N, 0: all cores
    std::string at;                      // --at TIMES (default: the end time)
    std::optional<double> t_end;         // --t-end
    std::string output;                  // --output FILE.csv|FILE.h5
    std::string method;                  // rosenbrock, england or empty
    std::optional<double> eps, threshold, atol, rtol, h0, hmin, hmax;
    long max_steps = 1000000; // per member
    std::size_t n = 0;        // size of a scalable catalogue problem
};

} // namespace kestrel::cli
