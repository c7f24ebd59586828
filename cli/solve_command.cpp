#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

#include "interrupt.hpp"
#include "kestrel.h"
#include "kestrel/models/overrides.hpp"
#include "output_file.hpp"
#include "plot.hpp"
#include "plot_views.hpp"
#include "progress.hpp"
#include "settings.hpp"
#include "usage_error.hpp"

namespace kestrel::cli {

namespace {

// Refuses a size that the chosen solver cannot take or whose work array
// would not fit: beyond KESTREL_STIFF_MAX_EQUATIONS equations n*n leaves the
// stiff solver's 32-bit range, and a work array larger than half the
// machine's memory would only end in the kernel's out-of-memory killer once
// it is zeroed.
void check_size(host::Method method, std::size_t n) {
    if (method != host::Method::sengl && n > KESTREL_STIFF_MAX_EQUATIONS) {
        throw UsageError("problem size n = " + std::to_string(n) +
                         " exceeds the stiff solver's limit of " +
                         std::to_string(KESTREL_STIFF_MAX_EQUATIONS) + " equations");
    }
    // SENGL's length grows linearly in n: it is formed in double from the
    // length for one equation, so that no n wraps around.
    const double work_bytes =
        method == host::Method::sengl
            ? 8.0 * static_cast<double>(KESTREL_SENGL_WORK_LENGTH(1)) * static_cast<double>(n)
            : 8.0 * static_cast<double>(host::work_length(method, n));
    const double memory =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    if (memory > 0.0 && work_bytes > 0.5 * memory) {
        throw UsageError("n = " + std::to_string(n) + " needs " +
                         std::to_string(static_cast<long long>(work_bytes / (1 << 30))) +
                         " GiB of work space, more than half of this machine's memory");
    }
}

bool is_catalogue_name(const std::string& name) {
    const std::vector<std::string> names = problems::names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The model the user named: a catalogue problem (at the size and
// eccentricity asked for), a model file or a plug-in.
models::Model model_for(const SolveSettings& s) {
    const bool catalogue = is_catalogue_name(s.model);
    if (!catalogue && (s.n != 0 || s.eccentricity)) {
        throw UsageError(std::string(s.n != 0 ? "--n" : "--eccentricity") +
                         " sets up a catalogue problem (see 'kestrel problems'), not the model '" +
                         s.model + "'");
    }
    problems::Parameters p;
    p.eccentricity = s.eccentricity.value_or(p.eccentricity);
    if (catalogue && s.n != 0) {
        // Check a requested size before the problem's own arrays of that
        // size are built: the entry at its default size tells the method.
        check_size(choose_method(problems::make(s.model, p), s.method), s.n);
    }
    p.n = s.n;
    return models::load_model(s.model, p);
}

// Everything a run needs, checked before any library is loaded or any file
// is created.
struct Plan {
    models::Model model;
    models::Overrides overrides;
    problems::Entry entry;
    std::vector<models::Assignment> atol_by_name; // --atol NAME=A
    host::Method method;
    host::Options options;
    double t_end;
    std::vector<double> times; // output times; empty: every accepted step
    PlotChoice plot;

    // What the plot is of: a catalogue problem, or a model with its names.
    Subject subject() const {
        if (model.origin == models::Origin::catalogue) return Subject(entry);
        return Subject(entry, model.variables);
    }
};

std::vector<double> checked_output_times(const SolveSettings& s, double t0, double& t_end) {
    std::vector<double> times = parse_times(s.output_times);
    if (!s.t_end) t_end = times.back();
    const double direction = t_end >= t0 ? 1.0 : -1.0;
    for (std::size_t k = 1; k < times.size(); ++k) {
        if (direction * (times[k] - times[k - 1]) < 0.0) {
            throw UsageError(
                "--output-times must be in order from the start time to the end time: " +
                exact_number(times[k]) + " follows " + exact_number(times[k - 1]));
        }
    }
    for (const double t : times) {
        if (direction * (t - t0) < 0.0 || direction * (t - t_end) > 0.0) {
            throw UsageError("--output-times must lie between the start time " + exact_number(t0) +
                             " and the end time " + exact_number(t_end) + ": " + exact_number(t) +
                             " does not");
        }
    }
    return times;
}

PlotChoice checked_plot_choice(const SolveSettings& s, const std::vector<std::string>& variables) {
    PlotChoice c;
    if ((!s.components.empty() || !s.phase.empty()) && s.plot.empty()) {
        throw UsageError("--components and --phase choose what --plot draws: give --plot too");
    }
    if (!s.components.empty() && !s.phase.empty()) {
        throw UsageError("use either --components or --phase, not both");
    }
    if (!s.components.empty())
        c.components = parse_components(s.components, variables, "--components");
    if (!s.phase.empty()) {
        const std::vector<std::size_t> ij = parse_components(s.phase, variables, "--phase");
        if (ij.size() != 2 || ij[0] == ij[1]) {
            throw UsageError("--phase takes two different components I,J: '" + s.phase + "'");
        }
        c.phase = std::make_pair(ij[0], ij[1]);
    }
    return c;
}

Plan plan_for(const SolveSettings& s) {
    Plan p{model_for(s), {}, {}, {}, {}, {}, 0.0, {}, {}};
    p.overrides.parameters = models::parse_assignments(s.parameters, "--param");
    p.overrides.initial = models::parse_assignments(s.initial, "--y0");
    p.overrides.t_end = s.t_end;
    p.entry = models::make_entry(p.model, p.overrides);
    const problems::Entry& entry = p.entry;
    p.t_end = s.t_end.value_or(entry.t_end);
    if (!s.output_times.empty()) p.times = checked_output_times(s, entry.t0, p.t_end);
    if (!std::isfinite(p.t_end)) throw UsageError("the end time must be a finite number");
    if (p.t_end == entry.t0) throw UsageError("the end time equals the start time");
    p.options.tolerances = choose_tolerances(p.model, entry, s);
    p.atol_by_name = parse_atol(s.atol).by_name;
    p.options.initial_step = s.h0.value_or(entry.h0);
    if (s.hmin) p.options.hmin = *s.hmin;
    if (s.hmax) p.options.hmax = *s.hmax;
    p.options.max_steps = s.max_steps;
    if (p.t_end < entry.t0) p.options.initial_step = -std::fabs(p.options.initial_step);
    p.method = choose_method(entry, s.method);
    check_size(p.method, entry.problem.n);
    p.plot = checked_plot_choice(s, p.model.variables);
    if (!s.plot.empty()) {
        check_plot_driver();
        check_distinct_outputs(s.csv, s.plot);
    }
    return p;
}

// t and the variables' names (y1, y2, ... for a catalogue problem); names
// are letters, digits and '_', which need no quoting.
void write_header(OutputFile& csv, const std::vector<std::string>& variables) {
    csv.put('t');
    for (const std::string& name : variables) {
        csv.put(',');
        csv.write(name);
    }
    csv.put('\n');
}

void write_row(OutputFile& csv, double t, std::span<const double> y) {
    csv.write(exact_number(t));
    for (const double v : y) {
        csv.put(',');
        csv.write(exact_number(v));
    }
    csv.put('\n');
}

const char* signal_name(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// The parameters and initial values set on the command line, as NAME = VALUE.
void print_settings(const Plan& p) {
    std::string text;
    const auto add = [&text](const std::string& item) {
        text += (text.empty() ? "" : ", ") + item;
    };
    for (const models::Assignment& a : p.overrides.parameters) {
        add(a.name + " = " + exact_number(a.value));
    }
    for (const models::Assignment& a : p.overrides.initial) {
        add(a.name + "(t0) = " + exact_number(a.value));
    }
    if (!text.empty()) std::printf("set         %s\n", text.c_str());
}

// The one atol, or the one of the variables not named followed by those set
// by name.
std::string atol_text(const Plan& p) {
    const std::vector<double>& atol = p.options.tolerances.atol;
    const auto shown = [](double v) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", v);
        return std::string(number);
    };
    if (atol.size() == 1) return shown(atol.front());
    const std::vector<models::Assignment>& named = p.atol_by_name;
    std::string others, by_name;
    for (std::size_t i = 0; i < atol.size(); ++i) {
        const std::string& variable = p.model.variables[i];
        const bool is_named = std::any_of(named.begin(), named.end(),
                                          [&](const auto& a) { return a.name == variable; });
        if (!is_named) {
            others = shown(atol[i]);
            continue;
        }
        by_name += (by_name.empty() ? "" : ", ") + variable + " " + shown(atol[i]);
    }
    return others.empty() ? by_name : others + " (" + by_name + ")";
}

void print_summary(const Plan& p, const host::Integrator& it, const host::Result& result,
                   int interrupted_by, double wall, double cpu, const std::string& blas) {
    const problems::Entry& entry = p.entry;
    const host::Statistics& st = it.statistics();
    std::printf("problem     %s (n = %zu, %s), %s, t = %g -> %.10g\n", entry.name.c_str(),
                entry.problem.n, entry.stiff ? "stiff" : "non-stiff", host::method_name(p.method),
                entry.t0, p.t_end);
    if (p.model.origin != models::Origin::catalogue) {
        std::printf("model       %s %s\n", models::origin_name(p.model.origin),
                    p.model.location.c_str());
    }
    print_settings(p);
    const host::Tolerances& tol = p.options.tolerances;
    if (tol.is_componentwise()) {
        std::printf("tolerance   atol %s, rtol %g\n", atol_text(p).c_str(), tol.rtol[0]);
    } else {
        std::printf("tolerance   eps %g, threshold %g\n", tol.eps, tol.threshold);
    }
    if (interrupted_by != 0) {
        std::printf("result      interrupted at t = %.17g by %s\n", it.t(),
                    signal_name(interrupted_by));
    } else {
        std::printf("result      %s: %s\n", host::reason_name(result.reason),
                    result.message.c_str());
    }
    std::printf("steps       %ld accepted, %ld rejected attempts, %ld failed calls\n",
                st.accepted_steps, st.rejections,
                st.failed_minimum_step + st.failed_singular + st.failed_callback);
    // Every evaluation of f; those the solvers did not ask for (differences,
    // dense output, the first step's estimate) are named when there are any.
    std::printf("evaluations f %ld", st.total_rhs_evaluations);
    if (st.total_rhs_evaluations != st.rhs_evaluations) {
        std::string parts = std::to_string(st.rhs_evaluations) + " by the solver";
        const auto part = [&parts](long count, const char* what) {
            if (count != 0) parts += ", " + std::to_string(count) + " " + what;
        };
        part(st.fd_rhs_evaluations, "for differences");
        part(st.dense_rhs_evaluations, "for dense output");
        part(st.setup_rhs_evaluations, "for the first step");
        std::printf(" (%s)", parts.c_str());
    }
    std::printf(", Jacobian %ld, df/dt %ld\n", st.jacobian_evaluations,
                st.time_derivative_evaluations);
    std::printf("time        %.3f s wall, %.3f s cpu (all threads)\n", wall, cpu);
    std::printf("blas        %s\n", blas.c_str());
    if (interrupted_by == 0 && result.ok() && entry.reference && p.t_end == entry.t_end) {
        const std::vector<double> y(it.y().begin(), it.y().end());
        double err = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i)
            err = std::max(err, std::fabs(y[i] - (*entry.reference)[i]));
        std::printf("error       max |y - ref| = %.3e, scd = %.2f  (%s)\n", err,
                    problems::significant_digits(y, *entry.reference),
                    entry.reference_source.c_str());
    }
}

} // namespace

int run_solve(const SolveSettings& s, const std::string& lib_dir) {
    const Plan p = plan_for(s);
    const problems::Entry& entry = p.entry;
    Solvers solvers = load_solvers(lib_dir);
    const std::string blas = BlasSetting(s.blas_threads, solvers).apply(entry.problem.n);
    // Only now, with everything checked and loaded, are outputs created.
    std::unique_ptr<OutputFile> csv, plot;
    if (!s.csv.empty()) csv = std::make_unique<OutputFile>(s.csv, "CSV");
    if (!s.plot.empty()) plot = std::make_unique<OutputFile>(s.plot, "plot");

    host::Integrator it(p.method, solvers.exports(), entry.problem, entry.y0, entry.t0, p.options);
    Trajectory trajectory;
    trajectory.n = entry.problem.n;
    const auto record = [&](double t, std::span<const double> y) {
        if (csv) write_row(*csv, t, y);
        if (plot) trajectory.add(t, y.data());
    };
    if (csv) {
        write_header(*csv, p.model.variables);
        csv->flush(); // a file that takes no data is reported before the run
    }
    const bool at_times = !p.times.empty();
    if (!at_times) record(entry.t0, it.y());
    Progress progress(entry.t0, p.t_end);
    // Points within each step for a curve in the plane, which the steps of
    // an orbit leave as a polygon.
    const int fill_in = plot && !at_times && draws_phase_plane(p.subject(), p.plot) ? 8 : 1;
    double step_start = entry.t0;
    it.set_observer([&](double t, std::span<const double> y) {
        for (int k = 1; k < fill_in; ++k) {
            const double within = step_start + (t - step_start) * k / fill_in;
            trajectory.add(within, it.dense(within).data());
        }
        step_start = t;
        if (!at_times) record(t, y);
        progress.update(t, it.statistics().accepted_steps, it.h());
        if (interrupt_signal() != 0) throw Interrupted{t};
    });
    // The kit ends at the last of the times: the end time, when it is not
    // one of the output times, is added without a row of its own.
    std::vector<double> times = p.times;
    if (at_times && times.back() != p.t_end) times.push_back(p.t_end);
    std::size_t samples = 0;
    const auto sample = [&](double t, std::span<const double> y) {
        if (samples++ < p.times.size()) record(t, y);
    };

    const std::clock_t start = std::clock();
    const auto wall_start = std::chrono::steady_clock::now();
    host::Result result;
    int interrupted_by = 0;
    try {
        result = at_times ? it.advance_to(times, sample) : it.advance_to(p.t_end);
        rethrow_command_exception(result);
    } catch (const Interrupted&) {
        interrupted_by = interrupt_signal();
    } catch (const WriteError& e) {
        progress.clear();
        throw WriteError(std::string(e.what()) +
                         " (the run stopped at t = " + exact_number(it.t()) + ")");
    }
    const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    progress.clear();

    print_summary(p, it, result, interrupted_by, wall, cpu, blas);
    if (csv) csv->commit();
    if (plot) {
        if (!trajectory.t.empty()) {
            draw_figure(*plot, solution_figure(p.subject(), host::method_name(p.method), trajectory,
                                               p.plot));
            std::printf("plot        %s\n", s.plot.c_str());
        } else {
            plot->discard(); // nothing was computed: an existing plot stays
        }
    }
    check_stdout();
    if (interrupted_by != 0) {
        std::fprintf(stderr, "kestrel: %s interrupted at t = %s by %s\n", entry.name.c_str(),
                     exact_number(it.t()).c_str(), signal_name(interrupted_by));
        return 1;
    }
    if (!result.ok()) {
        std::fprintf(stderr, "kestrel: %s failed: %s\n", entry.name.c_str(),
                     result.message.c_str());
        return 1;
    }
    return 0;
}

} // namespace kestrel::cli
