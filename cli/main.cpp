// kestrel: integrates the standard problems through the Kestrel libraries,
// loaded at run time, and reports what happened.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <exception>

#include "settings.hpp"
#include "usage_error.hpp"

namespace {

// Numbers that must be finite, and finite and >= 0; CLI11's own numeric
// checks let NaN through.
CLI::Validator finite(bool non_negative) {
    return CLI::Validator(
        [non_negative](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) {
                return "must be a finite number: " + text;
            }
            if (non_negative && value < 0.0) return "must not be negative: " + text;
            return {};
        },
        non_negative ? "FINITE >= 0" : "FINITE");
}

// Any number but NaN (infinity allowed).
const CLI::Validator not_nan(
    [](std::string& text) -> std::string {
        double value = 0.0;
        if (!CLI::detail::lexical_cast(text, value) || std::isnan(value)) {
            return "must be a number: " + text;
        }
        return {};
    },
    "NUMBER");

} // namespace

int main(int argc, char** argv) {
    using namespace kestrel::cli;
    CLI::App app{"kestrel: integrate standard ODE problems with the Kestrel step libraries"};
    app.require_subcommand(1);
    std::string lib_dir;
    app.add_option("--lib-dir", lib_dir,
                   "folder holding libkestrel_stiff.so and libkestrel_rk.so "
                   "(default: the lib folder beside this program)");

    app.add_subcommand("problems", "list the problem catalogue");

    SolveSettings s;
    CLI::App* solve = app.add_subcommand("solve", "integrate one problem to its end time");
    solve->add_option("problem", s.problem, "a name from 'kestrel problems'")->required();
    solve->add_option("--method", s.method, "rosenbrock or england (default: by the problem)")
        ->check(CLI::IsMember({"rosenbrock", "england"}));
    const CLI::Validator non_negative = finite(true);
    solve->add_option("--eps", s.eps, "the libraries' tolerance eps")->check(non_negative);
    solve->add_option("--threshold", s.threshold, "solution size from which the error is relative")
        ->check(not_nan);
    solve->add_option("--atol", s.atol, "absolute tolerance (per-component weights)")->check(non_negative);
    solve->add_option("--rtol", s.rtol, "relative tolerance (per-component weights)")->check(non_negative);
    solve->add_option("--h0", s.h0, "first step (default: the problem's, or an estimate)")
        ->check(finite(false));
    solve->add_option("--hmin", s.hmin, "smallest step magnitude")->check(non_negative);
    solve->add_option("--hmax", s.hmax, "largest step magnitude")->check(CLI::PositiveNumber & not_nan);
    solve->add_option("--t-end", s.t_end, "end time (before the start integrates backwards)")
        ->check(finite(false));
    solve->add_option("--n", s.n, "system size of a scalable problem (bruss)")->check(CLI::PositiveNumber);
    solve->add_option("--eccentricity", s.eccentricity, "eccentricity of the two-body orbit")
        ->check(CLI::Range(0.0, 0.999));
    solve->add_option("--max-steps", s.max_steps, "limit on accepted steps")->check(CLI::PositiveNumber);
    solve->add_option("--blas-threads", s.blas_threads,
                      "BLAS threads: a count, or auto (one below n = " +
                          std::to_string(kestrel::host::blas_thread_crossover) +
                          ", the BLAS's own choice from there on)");
    solve->add_option("--csv", s.csv, "write every accepted state to this CSV file");
    solve->add_option("--plot", s.plot, "draw the components into this .png or .svg file");

    std::vector<double> eps_list{1e-4, 1e-6, 1e-8};
    std::string testset_csv;
    CLI::App* testset = app.add_subcommand("testset", "run every problem with a reference");
    testset->add_option("--eps", eps_list, "relative tolerances to run (atol scales with each)")
        ->delimiter(',')
        ->check(CLI::PositiveNumber & finite(true));
    testset->add_option("--csv", testset_csv, "write the table to this CSV file");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        return 2;
    }

    try {
        if (app.got_subcommand("problems")) return run_problems();
        if (app.got_subcommand("solve")) return run_solve(s, lib_dir);
        return run_testset(eps_list, testset_csv, lib_dir);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        return 2;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        return 1;
    }
}
