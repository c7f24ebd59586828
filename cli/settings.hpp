// What the subcommands share: how to find the libraries and how a problem is
// to be solved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ensemble_settings.hpp"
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
    std::string components;   // --components LIST, 1-based
    std::string phase;        // --phase i,j
    std::string output_times; // --output-times LIST or START:STOP:COUNT
    long max_steps = 10000000;
};

struct TestsetSettings {
    std::vector<double> eps{1e-4, 1e-6, 1e-8};
    std::vector<std::string> problems; // empty: every problem with a reference
    std::vector<std::string> methods;  // empty: each problem's own kind
    int repeat = 1;
    std::string csv, plot;
};

// Everything a command line can say.
struct Invocation {
    std::string lib_dir;
    bool version = false;
    std::vector<std::string> help_topic; // `kestrel help [SUBCOMMAND]`
    SolveSettings solve;
    TestsetSettings testset;
    EnsembleSettings ensemble;
};

// The folder the libraries are loaded from: --lib-dir, or the lib folder
// beside the executable's bin folder, or the loader's search.
std::string library_folder(const std::string& requested);

// Both libraries, loaded from one folder with their exports bound.
class Solvers {
public:
    Solvers(host::Library stiff, host::Library rk);
    const host::Exports& exports() const { return exports_; }

private:
    host::Library stiff_, rk_;
    host::Exports exports_;
};

// Both libraries from library_folder(requested), each under its run-time
// name (libkestrel_stiff.so.0, which the runtime package installs), else
// under its link name (libkestrel_stiff.so); a library that cannot be
// loaded is a UsageError.
Solvers load_solvers(const std::string& requested);

// The kit's method for a catalogue entry and a --method value.
host::Method choose_method(const problems::Entry& entry, const std::string& method);

// Tolerances from the options: the libraries' eps/threshold, or atol/rtol
// (rtol = 1e-6 and atol = rtol * the problem's scale when neither is given).
host::Tolerances choose_tolerances(const problems::Entry& entry, const SolveSettings& s);

// "1,3,5-8" as 0-based indices below n, in the order given. Throws UsageError.
std::vector<std::size_t> parse_components(const std::string& text, std::size_t n,
                                          const char* option);

// "LIST" or "START:STOP:COUNT" (COUNT equally spaced times, both ends
// included). Throws UsageError for a malformed list or a non-finite time.
std::vector<double> parse_times(const std::string& text);

// Refuses a CSV file and a plot file that are one file.
void check_distinct_outputs(const std::string& csv, const std::string& plot);

// Writes `value` in the shortest form that reads back as the same double.
std::string exact_number(double value);

int run_problems();
int run_solve(const SolveSettings& settings, const std::string& lib_dir);
int run_testset(const TestsetSettings& settings, const std::string& lib_dir);
int run_version(const std::string& lib_dir);

} // namespace kestrel::cli
