#include "app.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrel::cli {

namespace {

// CLI11's own numeric checks let NaN through and word their ranges in
// unreadable numbers; these say what is wrong with the value given.
std::optional<double> number(const std::string& text) {
    double value = 0.0;
    if (!CLI::detail::lexical_cast(text, value)) return std::nullopt;
    return value;
}

CLI::Validator real(const char* kind, bool (*accepts)(double), const char* requirement) {
    return CLI::Validator(
        [accepts, requirement](std::string& text) -> std::string {
            const auto value = number(text);
            if (!value || !accepts(*value)) return std::string(requirement) + ": " + text;
            return {};
        },
        kind);
}

const CLI::Validator finite_number = real(
    "FINITE", [](double v) { return std::isfinite(v); }, "must be a finite number");
const CLI::Validator finite_non_negative = real(
    "FINITE >= 0", [](double v) { return std::isfinite(v) && v >= 0.0; },
    "must be a finite number >= 0");
const CLI::Validator finite_positive = real(
    "FINITE > 0", [](double v) { return std::isfinite(v) && v > 0.0; },
    "must be a finite number > 0");
const CLI::Validator positive = real(
    "> 0", [](double v) { return v > 0.0; }, "must be > 0");
const CLI::Validator not_nan = real(
    "NUMBER", [](double v) { return !std::isnan(v); }, "must be a number");

// A whole number from 1 to `limit`, read exactly (CLI11 would saturate
// 99999999999999999999 to the largest size_t).
CLI::Validator whole_number(unsigned long long limit) {
    return CLI::Validator(
        [limit](std::string& text) -> std::string {
            unsigned long long value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > limit)) {
                return "must be a whole number from 1 to " + std::to_string(limit) + ": " + text;
            }
            if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
                return "must be a whole number >= 1: " + text;
            }
            return {};
        },
        ">= 1");
}

// --blas-threads: "auto" or a whole number of threads.
const CLI::Validator blas_thread_count(
    [](std::string& text) -> std::string {
        if (text == "auto") return {};
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 1024) {
            return "must be auto or a whole number from 1 to 1024: " + text;
        }
        return {};
    },
    "");

// The option's help: the policy of auto, with the kit's figures.
std::string blas_threads_help() {
    return "threads of the BLAS: a count, or auto (one thread below " +
           std::to_string(host::blas_thread_crossover) + " equations, at most " +
           std::to_string(host::blas_thread_cap) + " from there on; the default)";
}

void add_blas_threads(CLI::App* sub, std::string& into) {
    sub->add_option("--blas-threads", into, blas_threads_help())
        ->check(blas_thread_count)
        ->type_name("N|auto");
}

const CLI::Validator file_name(
    [](std::string& text) -> std::string { return text.empty() ? "needs a file name" : ""; },
    "FILE");

const CLI::Validator plot_file_name(
    [](std::string& text) -> std::string {
        if (text.empty()) return "needs a file name";
        const auto ends_with = [&text](const std::string& e) {
            return text.size() > e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
        };
        if (!ends_with(".png") && !ends_with(".svg")) {
            return "the plot file must end in .png or .svg: " + text;
        }
        return {};
    },
    "FILE.png|FILE.svg");

std::string footer() {
    std::string text = "Exit status:\n";
    for (const ExitStatus& s : exit_statuses) {
        text += "  " + std::string(s.code) + std::string(5 - std::string(s.code).size(), ' ') +
                s.meaning + "\n";
    }
    text +=
        "\n'kestrel help SUBCOMMAND' shows the options of one subcommand; the manual page "
        "is kestrel(1).";
    return text;
}

// --atol's value: a tolerance for every variable, or NAME=A for one (the
// name is checked against the model later).
const CLI::Validator atol_value(
    [](std::string& text) -> std::string {
        const std::size_t equals = text.find('=');
        const auto value = number(equals == std::string::npos ? text : text.substr(equals + 1));
        if (!value || !std::isfinite(*value) || *value < 0.0) {
            return "must be a finite number >= 0, alone or as NAME=VALUE: " + text;
        }
        return {};
    },
    "FINITE >= 0");

const char* const model_help =
    "a name from 'kestrel problems', a model file (.toml) or a plug-in (.so); ./NAME "
    "reaches a file that has a catalogue problem's name";

void define_solve(CLI::App& app, SolveSettings& s) {
    CLI::App* solve = app.add_subcommand("solve", "integrate one problem or model to its end time");
    solve->add_option("model", s.model, model_help)->required();
    solve
        ->add_option("--param", s.parameters,
                     "set the model's parameter NAME to VALUE (repeatable; see 'kestrel "
                     "describe')")
        ->allow_extra_args(false)
        ->type_name("NAME=VALUE");
    solve->add_option("--y0", s.initial, "start the state variable NAME at VALUE (repeatable)")
        ->allow_extra_args(false)
        ->type_name("NAME=VALUE");
    solve->add_option("--method", s.method, "rosenbrock or england (default: by the problem)")
        ->check(CLI::IsMember({"rosenbrock", "england"}));
    solve->add_option("--eps", s.eps, "the libraries' tolerance eps")->check(finite_positive);
    solve->add_option("--threshold", s.threshold, "solution size from which the error is relative")
        ->check(not_nan);
    solve
        ->add_option("--atol", s.atol,
                     "absolute tolerance (per-component weights), of every variable or, as "
                     "NAME=VALUE, of one (repeatable)")
        ->allow_extra_args(false)
        ->check(atol_value)
        ->type_name("[NAME=]VALUE");
    solve->add_option("--rtol", s.rtol, "relative tolerance (per-component weights)")
        ->check(finite_non_negative);
    solve->add_option("--h0", s.h0, "first step (default: the problem's, or an estimate)")
        ->check(finite_number);
    solve->add_option("--hmin", s.hmin, "smallest step magnitude")->check(finite_non_negative);
    solve->add_option("--hmax", s.hmax, "largest step magnitude")->check(positive);
    solve->add_option("--t-end", s.t_end, "end time (before the start integrates backwards)")
        ->check(finite_number);
    solve->add_option("--n", s.n, "system size of a scalable catalogue problem (bruss)")
        ->check(whole_number(std::numeric_limits<std::size_t>::max()));
    solve
        ->add_option("--eccentricity", s.eccentricity,
                     "eccentricity of the catalogue's two-body orbit")
        ->check(CLI::Range(0.0, 0.999));
    solve->add_option("--max-steps", s.max_steps, "limit on accepted steps (default 10000000)")
        ->check(whole_number(std::numeric_limits<long>::max()));
    solve
        ->add_option("--output-times", s.output_times,
                     "write the solution at these times (T1,T2,... or START:STOP:COUNT), from "
                     "the dense output, instead of at every accepted step; the run ends at the "
                     "last one unless --t-end is given")
        ->type_name("LIST");
    add_blas_threads(solve, s.blas_threads);
    solve->add_option("--csv", s.csv, "write t and the solution to this CSV file")
        ->check(file_name);
    solve->add_option("--plot", s.plot, "draw the solution into this .png or .svg file")
        ->check(plot_file_name);
    solve
        ->add_option("--components", s.components,
                     "plot these components against t (1-based: 1,3,5-8, or the variables' "
                     "names)")
        ->type_name("LIST");
    solve
        ->add_option("--phase", s.phase,
                     "plot component J against component I (the phase plane; numbers or names)")
        ->type_name("I,J");
}

void define_describe(CLI::App& app, std::string& model) {
    CLI::App* describe = app.add_subcommand(
        "describe", "print a problem's or model's variables, parameters and defaults");
    describe->add_option("model", model, model_help)->required();
}

void define_testset(CLI::App& app, TestsetSettings& s) {
    CLI::App* testset = app.add_subcommand(
        "testset", "run the problems with a reference solution and report accuracy and cost");
    testset->add_option("--eps", s.eps, "relative tolerances to run (atol scales with each)")
        ->delimiter(',')
        ->check(finite_positive)
        ->type_name("LIST");
    testset
        ->add_option("--problem", s.problems,
                     "run only these problems (default: all with "
                     "a reference)")
        ->delimiter(',')
        ->type_name("LIST");
    testset
        ->add_option("--method", s.methods,
                     "rosenbrock, england, or both (default: by each problem)")
        ->delimiter(',')
        ->check(CLI::IsMember({"rosenbrock", "england"}))
        ->type_name("LIST");
    testset->add_option("--repeat", s.repeat, "run each case K times and report the median time")
        ->check(whole_number(1000))
        ->type_name("K");
    add_blas_threads(testset, s.blas_threads);
    testset->add_option("--csv", s.csv, "write the table to this CSV file")->check(file_name);
    testset
        ->add_option("--plot", s.plot,
                     "draw the work-precision diagram (scd against time) into this .png or "
                     ".svg file")
        ->check(plot_file_name);
}

} // namespace

void define_command_line(CLI::App& app, Invocation& into) {
    app.description(std::string("kestrel: ") + command_summary);
    app.name("kestrel");
    app.footer(footer());
    // Options of the command itself are accepted after a subcommand as well.
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.add_option("--lib-dir", into.lib_dir,
                   "folder holding libkestrel_stiff.so and libkestrel_rk.so "
                   "(default: the lib folder beside this program)")
        ->type_name("DIR");
    app.add_flag("--version", into.version,
                 "print the versions of the command and of the libraries it loads");

    app.add_subcommand("problems", "list the problem catalogue");
    define_describe(app, into.describe);
    define_solve(app, into.solve);
    define_testset(app, into.testset);
    app.add_subcommand("help", "print this help, or the options of one subcommand")
        ->add_option("subcommand", into.help_topic, "problems, describe, solve or testset");
}

} // namespace kestrel::cli
