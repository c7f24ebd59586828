// What the subcommands share: how to find the libraries and how a problem or
// a user's model is to be solved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrel/host.hpp"
#include "kestrel/models/model.hpp"
#include "kestrel/models/overrides.hpp"
#include "kestrel/problems.hpp"

namespace kestrel::cli {

struct SolveSettings {
    std::string model;  // a catalogue name, a model file or a plug-in
    std::string method; // "rosenbrock", "england", or empty for the problem's own kind
    std::optional<double> eps, threshold, rtol;
    std::vector<std::string> atol;       // each --atol: A, or NAME=A for one variable
    std::vector<std::string> parameters; // each --param NAME=VALUE
    std::vector<std::string> initial;    // each --y0 NAME=VALUE
    std::optional<double> h0, hmin, hmax, t_end;
    std::size_t n = 0;                  // catalogue problems only
    std::optional<double> eccentricity; // catalogue problems only
    std::string csv, plot;
    std::string components;   // --components LIST, 1-based
    std::string phase;        // --phase i,j
    std::string output_times; // --output-times LIST or START:STOP:COUNT
    long max_steps = 10000000;
    std::string blas_threads = "auto"; // --blas-threads: "auto" or a count
};

struct TestsetSettings {
    std::vector<double> eps{1e-4, 1e-6, 1e-8};
    std::vector<std::string> problems; // empty: every problem with a reference
    std::vector<std::string> methods;  // empty: each problem's own kind
    int repeat = 1;
    std::string csv, plot;
    std::string blas_threads = "auto"; // --blas-threads: "auto" or a count
};

// Everything a command line can say.
struct Invocation {
    std::string lib_dir;
    bool version = false;
    std::vector<std::string> help_topic; // `kestrel help [SUBCOMMAND]`
    SolveSettings solve;
    std::string describe; // the model of `kestrel describe`
    TestsetSettings testset;
};

// The folder the libraries are loaded from: --lib-dir, or the lib folder
// beside the executable's bin folder, or the loader's search.
std::string library_folder(const std::string& requested);

// Both libraries, loaded from one folder with their exports bound.
class Solvers {
public:
    Solvers(host::Library stiff, host::Library rk);
    const host::Exports& exports() const { return exports_; }
    // The stiff library, through which the BLAS it loaded is reached.
    const host::Library& stiff_library() const { return stiff_; }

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

// --atol's values: the one for every variable, if given, and those for
// single variables by name (each positive). Throws UsageError, ModelError.
struct AbsoluteTolerances {
    std::optional<double> all;
    std::vector<models::Assignment> by_name;
};
AbsoluteTolerances parse_atol(const std::vector<std::string>& texts);

// Tolerances from the options: the libraries' eps/threshold, or atol/rtol
// (rtol = 1e-6 and atol = rtol * the problem's scale when neither is given),
// with --atol NAME=A setting the model's variable NAME apart from the rest.
host::Tolerances choose_tolerances(const models::Model& model, const problems::Entry& entry,
                                   const SolveSettings& s);

// The BLAS's threads as --blas-threads asks: a count for every run, or
// "auto", host::automatic_blas_threads for each problem's n. A count that
// the loaded BLAS cannot take is noted once on stderr, and the runs go on
// on the BLAS as it is.
class BlasSetting {
public:
    // Throws UsageError for a setting that is neither "auto" nor a count >= 1.
    BlasSetting(const std::string& setting, const Solvers& solvers);
    // Sets the threads for a problem of n equations and returns the
    // summary's line, e.g. "OpenBLAS (pthreads), 1 thread (auto for n = 3;
    // the BLAS's own choice: 15)".
    std::string apply(std::size_t n) const;
    // The count the BLAS reports now; 0 when it cannot tell.
    int threads() const { return blas_.threads(); }
    // One line for runs that used from `fewest` to `most` threads, e.g.
    // "OpenBLAS (pthreads), 1 thread (auto)".
    std::string summary(int fewest, int most) const;

private:
    host::BlasThreads blas_;
    int requested_ = 0; // 0: auto
};

// The kit ends a run whose observer or output callback throws, keeping the
// exception (Reason::callback_exception). The command's own, an Interrupted
// or a WriteError, is rethrown here as if it had come through; any other is
// left to the result, whose message reports it.
void rethrow_command_exception(const host::Result& result);

// "1,3,5-8" (1-based) or names of `variables` ("prey,predator"), mixed as
// wished, as 0-based indices in the order given. Throws UsageError.
std::vector<std::size_t> parse_components(const std::string& text,
                                          const std::vector<std::string>& variables,
                                          const char* option);

// "LIST" or "START:STOP:COUNT" (COUNT equally spaced times, both ends
// included). Throws UsageError for a malformed list or a non-finite time.
std::vector<double> parse_times(const std::string& text);

// Refuses a CSV file and a plot file that are one file.
void check_distinct_outputs(const std::string& csv, const std::string& plot);

// Writes `value` in the shortest form that reads back as the same double.
std::string exact_number(double value);

int run_problems();
int run_describe(const std::string& model);
int run_solve(const SolveSettings& settings, const std::string& lib_dir);
int run_testset(const TestsetSettings& settings, const std::string& lib_dir);
int run_version(const std::string& lib_dir);

} // namespace kestrel::cli
