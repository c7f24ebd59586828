/*
 * Builds the ensemble subcommand by binding each option to a field of the caller's
 * EnsembleSettings, which CLI11 fills later, while it parses. The bindings are references, so the
 * settings must outlive the parse. Sweeps, variations, parameters and record times are stored as
 * raw text; their syntax is not checked here.
 */
#include "ensemble_command.hpp"

namespace kestrel::cli {

void define_ensemble(CLI::App& app, EnsembleSettings& s) {
    // Write descriptions as phrases without a final stop: the manual page generator capitalises
    // the first letter and adds the stop.
    CLI::App* e = app.add_subcommand(
        "ensemble", "integrate one model for many parameter values or initial states, on all cores "
                    "(and under mpirun on all ranks)");
    e->add_option("model", s.model, "a name from 'kestrel problems', a model file or a plug-in")->required();
    // One value per occurrence, with the values of repeated occurrences kept in order: --param a=1
    // --param b=2 stores two strings. Without TakeAll the second occurrence would exceed the
    // expected count and be an error.
    const auto repeatable = [](CLI::Option* o) {
        o->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    repeatable(e->add_option("--sweep", s.sweeps,
                             "NAME=START:STOP:COUNT or NAME=START:STOP:COUNT:log, repeatable: the "
                             "members are every combination of the sweeps' values")
                   ->type_name("NAME=START:STOP:COUNT[:log]"));
    e->add_option("--members", s.members_file,
                  "a CSV file: a header of parameter and variable names, a row of values per member")
        ->type_name("FILE.csv");
    // Stays empty unless given, so --samples 0 can be told from no --samples.
    e->add_option("--samples", s.samples, "this many members, the --vary inputs drawn at random")
        ->type_name("N");
    repeatable(e->add_option("--vary", s.variations,
                             "NAME=uniform(LOW,HIGH), NAME=loguniform(LOW,HIGH) or NAME=normal(MEAN,SD), "
                             "repeatable")
                   ->type_name("NAME=DIST(A,B)"));
    e->add_option("--seed", s.seed, "the seed of the random samples (default 1)")->type_name("S");
    repeatable(e->add_option("--param", s.params, "a parameter value for every member, repeatable")
                   ->type_name("NAME=VALUE"));
    repeatable(e->add_option("--y0", s.y0, "an initial value for every member, repeatable")
                   ->type_name("NAME=VALUE"));
    // The check rejects 0, which leaves that value in the settings to mean that the option was not
    // given.
    e->add_option("--threads", s.threads, "threads per process (default: all cores)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    e->add_option("--at", s.at, "record times: T1,T2,... or START:STOP:COUNT (default: the end time)")
        ->type_name("TIMES");
    e->add_option("--t-end", s.t_end, "end time (default: the model's, or the last --at time)");
    e->add_option("--output", s.output, "write the results to FILE.csv or FILE.h5")
        ->type_name("FILE");
    e->add_option("--method", s.method, "rosenbrock or england (default: by the model)");
    e->add_option("--eps", s.eps, "the libraries' tolerance eps");
    e->add_option("--threshold", s.threshold, "solution size from which the error is relative");
    e->add_option("--atol", s.atol, "absolute tolerance (per-component weights)");
    e->add_option("--rtol", s.rtol, "relative tolerance (per-component weights)");
    e->add_option("--h0", s.h0, "first step (default: the model's, or an estimate)");
    e->add_option("--hmin", s.hmin, "smallest step magnitude");
    e->add_option("--hmax", s.hmax, "largest step magnitude");
    // The default in this text repeats the initial value of max_steps in EnsembleSettings; change
    // both together.
    e->add_option("--max-steps", s.max_steps, "limit on accepted steps per member (default 1000000)");
    e->add_option("--n", s.n, "system size of a scalable catalogue problem (bruss)")->check(CLI::PositiveNumber);
}

} // namespace kestrel::cli
