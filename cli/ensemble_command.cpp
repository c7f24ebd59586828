#include "ensemble_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "ensemble_model.hpp"
#include "interrupt.hpp"
#include "output_file.hpp"
#include "kestrel/ensemble/members.hpp"
#include "kestrel/ensemble/output.hpp"
#include "kestrel/ensemble/runner.hpp"
#include "settings.hpp"
#include "usage_error.hpp"

#ifdef KESTREL_WITH_MPI
#include "kestrel/ensemble/distributed.hpp"
#endif

namespace kestrel::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The processes of the run: this one alone, or the ranks of an MPI job.
struct Ranks {
    int rank = 0, size = 1, node_size = 1;
#ifdef KESTREL_WITH_MPI
    const ensemble::mpi::Session* mpi = nullptr;
#endif
    bool root() const { return rank == 0; }
};

// --- Interruption ------------------------------------------------------------
// The command's signal watch (interrupt.hpp) records SIGINT and SIGTERM; the
// run's calling thread looks at the record every progress interval and
// cancels: no member starts after that, those in progress stop after their
// current step, and what is done is written.

ensemble::CancelToken interrupt_token;

void check_interrupt() {
    if (interrupt_signal() != 0) interrupt_token.cancel();
}

// --- The progress line --------------------------------------------------------

std::string duration_text(double seconds) {
    const long s = std::lround(seconds);
    char buffer[32];
    if (s >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    }
    return buffer;
}

// On stderr when it is a terminal, once the run has taken a second.
class ProgressLine {
public:
    explicit ProgressLine(bool root) : enabled_(root && isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const ensemble::Progress& p) {
        if (!enabled_ || p.elapsed_seconds < 1.0 || p.done == p.total) return;
        const std::optional<double> left = p.remaining_seconds();
        std::fprintf(stderr, "\r\033[K%zu/%zu members done, %zu failed, %s left", p.done, p.total, p.failed,
                     left ? duration_text(*left).c_str() : "?");
        shown_ = true;
    }
    void clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
};

// --- Settings -----------------------------------------------------------------

void check(const std::optional<double>& value, const char* option, bool positive) {
    if (!value) return;
    const bool ok = std::isfinite(*value) && (positive ? *value > 0.0 : *value >= 0.0);
    if (!ok) {
        throw UsageError(std::string(option) + " must be a finite number " + (positive ? "above 0" : "of 0 or more"));
    }
}

host::Options options_for(const EnsembleSettings& s, const EnsembleModel& m, double t_end) {
    check(s.eps, "--eps", false);
    check(s.atol, "--atol", true);
    check(s.rtol, "--rtol", false);
    check(s.hmin, "--hmin", false);
    check(s.hmax, "--hmax", true);
    if (s.threshold && std::isnan(*s.threshold)) throw UsageError("--threshold must be a number");
    if (s.h0 && !std::isfinite(*s.h0)) throw UsageError("--h0 must be a finite number");
    if (s.max_steps < 1) throw UsageError("--max-steps must be 1 or more");
    host::Options o;
    const bool plain = s.eps || s.threshold;
    if (plain && (s.atol || s.rtol)) throw UsageError("use either --eps/--threshold or --atol/--rtol, not both");
    if (plain) {
        o.tolerances = host::Tolerances::plain(s.eps.value_or(1e-6), s.threshold.value_or(1.0));
    } else {
        const double rtol = s.rtol.value_or(s.atol ? 0.0 : 1e-6);
        const double atol = s.atol.value_or(rtol * m.atol_scale);
        if (!(atol > 0.0)) throw UsageError("--atol must be above 0 when --rtol is 0");
        o.tolerances = host::Tolerances::componentwise({atol}, {rtol});
    }
    o.initial_step = s.h0.value_or(m.h0);
    if (t_end < m.t0) o.initial_step = -std::fabs(o.initial_step);
    if (s.hmin) o.hmin = *s.hmin;
    if (s.hmax) o.hmax = *s.hmax;
    o.max_steps = s.max_steps;
    return o;
}

host::Method method_for(const EnsembleSettings& s, const EnsembleModel& m) {
    if (!s.method.empty() && s.method != "rosenbrock" && s.method != "england") {
        throw UsageError("--method must be rosenbrock or england");
    }
    const bool rosenbrock = s.method.empty() ? m.stiff : s.method == "rosenbrock";
    if (!rosenbrock) return host::Method::sengl;
    return m.autonomous ? host::Method::srosa : host::Method::srosn;
}

// NAME=VALUE settings (--param, --y0) in place of the model's defaults.
void apply_assignments(const std::vector<std::string>& texts, const char* option,
                       const std::vector<std::string>& names, std::vector<double>& values) {
    std::vector<std::string> seen;
    for (const std::string& text : texts) {
        const std::size_t eq = text.find('=');
        const std::string name = text.substr(0, eq);
        const std::optional<double> value =
            eq == std::string::npos ? std::nullopt : ensemble::parse_finite(std::string_view(text).substr(eq + 1));
        if (name.empty() || !value) {
            throw UsageError(std::string(option) + " '" + text + "': expected NAME=VALUE with a finite VALUE");
        }
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) {
            std::string known;
            for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
            throw UsageError(std::string(option) + " '" + text + "': the model has no " +
                             (std::string(option) == "--param" ? "parameter" : "variable") + " '" + name +
                             "' (" + (known.empty() ? "it has none" : "it has " + known) + ")");
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            throw UsageError(std::string(option) + ": '" + name + "' is given twice");
        }
        seen.push_back(name);
        values[static_cast<std::size_t>(at - names.begin())] = *value;
    }
}

// The members, and a line saying where they came from (for the file).
ensemble::MemberTable members_for(const EnsembleSettings& s, const EnsembleModel& m, std::string& source) {
    const int modes = !s.sweeps.empty() + !s.members_file.empty() + (s.samples || !s.variations.empty());
    if (modes == 0) throw UsageError("say what the members are: --sweep, --members or --samples with --vary");
    if (modes > 1) throw UsageError("--sweep, --members and --samples/--vary are alternatives: use one");
    if (s.seed && !s.samples) throw UsageError("--seed needs --samples");
    if (!s.sweeps.empty()) {
        std::vector<ensemble::Sweep> sweeps;
        source = "sweep";
        for (const std::string& text : s.sweeps) {
            sweeps.push_back(ensemble::parse_sweep(text));
            source += ' ';
            source += text;
        }
        return ensemble::sweep_members(m.inputs, sweeps);
    }
    if (!s.members_file.empty()) {
        source = "members file " + s.members_file;
        return ensemble::read_members_file(m.inputs, s.members_file);
    }
    if (!s.samples) throw UsageError("--vary needs --samples N");
    if (s.variations.empty()) throw UsageError("--samples needs at least one --vary NAME=DIST(A,B)");
    std::vector<ensemble::Variation> variations;
    const std::uint64_t seed = s.seed.value_or(1);
    source = std::to_string(*s.samples) + " samples, seed " + std::to_string(seed) + ":";
    for (const std::string& text : s.variations) {
        variations.push_back(ensemble::parse_variation(text));
        source += ' ';
        source += text;
    }
    return ensemble::sample_members(m.inputs, *s.samples, variations, seed);
}

std::string tolerance_text(const host::Tolerances& t) {
    char buffer[96];
    if (t.is_componentwise()) {
        std::snprintf(buffer, sizeof buffer, "atol %g, rtol %g", t.atol[0], t.rtol[0]);
    } else {
        std::snprintf(buffer, sizeof buffer, "eps %g, threshold %g", t.eps, t.threshold);
    }
    return buffer;
}

// All cores, or on a node shared by several ranks its share of them unless
// the launcher bound this rank to cores of its own.
unsigned default_threads(const Ranks& ranks) {
    const unsigned cores = ensemble::available_cores();
    const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
    if (ranks.node_size <= 1 || cores < machine) return cores;
    return std::max(1u, cores / static_cast<unsigned>(ranks.node_size));
}

// --- Steps that every rank takes together ----------------------------------------

// Thrown to end the command with `code`, the message already printed.
struct Stop {
    int code;
};

// Runs `step`; when it fails on any rank, every rank stops with the exit
// code of the first rank it failed on, which alone prints its message.
template <class F> void together(const Ranks& ranks, F&& step) {
    int code = 0;
    std::string message;
    try {
        step();
    } catch (const UsageError& e) {
        code = 2, message = e.what();
    } catch (const std::invalid_argument& e) { // bad sweeps, samples, members files, models and settings
        code = 2, message = e.what();
    } catch (const ensemble::OutputError& e) {
        code = 2, message = e.what();
    } catch (const host::LoadError& e) {
        code = 2, message = e.what();
    } catch (const std::exception& e) {
        code = 1, message = e.what();
    }
    int first = code != 0 ? ranks.rank : -1;
#ifdef KESTREL_WITH_MPI
    if (ranks.mpi != nullptr) {
        const std::vector<int> codes = ranks.mpi->gather_all(code);
        first = -1;
        for (std::size_t r = 0; r < codes.size() && first < 0; ++r) {
            if (codes[r] != 0) first = static_cast<int>(r);
        }
        if (first >= 0) code = codes[static_cast<std::size_t>(first)];
    }
#endif
    if (first < 0) return;
    if (first == ranks.rank) {
        if (!ranks.root()) {
            std::fprintf(stderr, "kestrel: rank %d: %s\n", ranks.rank, message.c_str());
        } else {
            std::fprintf(stderr, "kestrel: %s\n", message.c_str());
        }
    }
    throw Stop{code};
}

// --- The report -------------------------------------------------------------------

struct Counts {
    std::size_t reached = 0, failed = 0, errors = 0, cancelled = 0, not_run = 0;
    long accepted = 0, rejected = 0;
};

Counts count(const std::vector<ensemble::MemberResult>& results) {
    Counts c;
    for (const ensemble::MemberResult& r : results) {
        switch (r.status) {
        case ensemble::Status::reached: ++c.reached; break;
        case ensemble::Status::failed: ++c.failed; break;
        case ensemble::Status::error: ++c.errors; break;
        case ensemble::Status::cancelled: ++c.cancelled; break;
        default: ++c.not_run; break;
        }
        c.accepted += r.statistics.accepted_steps;
        c.rejected += r.statistics.rejections;
    }
    return c;
}

void report_failures(const std::vector<ensemble::MemberResult>& results) {
    constexpr std::size_t shown = 5;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ensemble::MemberResult& r = results[i];
        if (r.status != ensemble::Status::failed && r.status != ensemble::Status::error) continue;
        if (failures++ < shown) {
            std::fprintf(stderr, "kestrel: member %zu %s: %s\n", i, ensemble::status_name(r.status), r.message.c_str());
        }
    }
    if (failures > shown) {
        std::fprintf(stderr, "kestrel: ... and %zu more failed members (the output file holds each one's status)\n",
                     failures - shown);
    }
}

} // namespace

namespace {

int run_on(const Ranks& ranks, const EnsembleSettings& s, const std::string& lib_dir) {
    // Every rank loads the model and works out the settings; rank 0 alone
    // reads or makes the members (and hands them to the others) and creates
    // the output file.
    EnsembleModel model;
    std::vector<double> times;
    host::Options options;
    host::Method method = host::Method::sengl;
    together(ranks, [&] {
        model = ensemble_model(s.model, s.n);
        if (!s.at.empty() && s.t_end) {
            throw UsageError("give --at or --t-end, not both (the last --at time is the end time)");
        }
        times = !s.at.empty() ? ensemble::parse_times(s.at) : std::vector<double>{s.t_end.value_or(model.t_end)};
        if (times.empty()) throw UsageError("--at names no times");
        apply_assignments(s.params, "--param", model.inputs.parameters, model.inputs.parameter_defaults);
        apply_assignments(s.y0, "--y0", model.inputs.variables, model.inputs.initial_defaults);
        options = options_for(s, model, times.back());
        method = method_for(s, model);
    });

    ensemble::MemberTable table;
    std::string source;
    std::optional<ensemble::OutputFile> output;
    std::optional<WatchedTemporary> output_watch; // a second interrupt removes it
    together(ranks, [&] {
        if (!ranks.root()) return;
        table = members_for(s, model, source);
        if (s.output.empty()) return;
        output.emplace(s.output);
        output_watch.emplace(output->temporary());
    });
#ifdef KESTREL_WITH_MPI
    if (ranks.mpi != nullptr) ranks.mpi->broadcast(table);
#endif

    std::optional<Solvers> solvers;
    ensemble::Setup setup;
    together(ranks, [&] {
        solvers.emplace(load_solvers(lib_dir));
        setup.problem = model.factory;
        setup.method = method;
        setup.exports = solvers->exports();
        setup.options = options;
        setup.t0 = model.t0;
        setup.times = times;
        ensemble::check_setup(setup);
    });

    const unsigned asked = s.threads != 0 ? s.threads : default_threads(ranks);
    const unsigned threads = ensemble::pool_threads(setup, asked, table.members.size());
    if (ranks.root() && asked > 1 && threads == 1) {
        if (const std::string hazard = ensemble::concurrent_blas_hazard(setup); !hazard.empty()) {
            std::fprintf(stderr, "kestrel: note: %s; running one thread per process (OpenBLAS's threaded "
                                 "build or the reference BLAS run several, and so do processes under mpirun)\n",
                         hazard.c_str());
        }
    }
    ProgressLine line(ranks.root());
    const auto start = Clock::now();
    std::vector<ensemble::MemberResult> results;
#ifdef KESTREL_WITH_MPI
    if (ranks.mpi != nullptr) {
        ensemble::mpi::Options o;
        o.threads = threads;
        o.cancel = &interrupt_token;
        o.progress = [&line](const ensemble::Progress& p) { line.show(p); };
        o.poll = check_interrupt;
        results = ensemble::mpi::run(*ranks.mpi, setup, table.members, o);
    } else
#endif
    {
        ensemble::RunOptions o;
        o.threads = threads;
        o.cancel = &interrupt_token;
        o.progress = [&line](const ensemble::Progress& p) {
            check_interrupt();
            line.show(p);
        };
        results = ensemble::run(setup, table.members, o);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    line.clear();
    if (!ranks.root()) return 0;

    const Counts c = count(results);
    const std::size_t total = results.size();
    std::printf("ensemble    %s: %zu members (%s), %s, ", model.name.c_str(), total, source.c_str(),
                host::method_name(method));
    if (ranks.size > 1) std::printf("%d ranks x ", ranks.size);
    std::printf("%u thread%s\n", threads, threads == 1 ? "" : "s");
    std::printf("tolerance   %s\n", tolerance_text(options.tolerances).c_str());
    std::printf("result      %zu reached, %zu failed, %zu errors", c.reached, c.failed, c.errors);
    if (c.cancelled + c.not_run > 0) std::printf(", %zu stopped, %zu not run", c.cancelled, c.not_run);
    std::printf("\n");
    std::printf("steps       %ld accepted, %ld rejected attempts (all members)\n", c.accepted, c.rejected);
    std::printf("time        %.3f s wall, %.4g members per second\n", wall,
                static_cast<double>(total - c.not_run) / std::max(wall, 1e-9));
    report_failures(results);

    if (output) {
        ensemble::Description d;
        d.model = model.name;
        d.parameters = model.inputs.parameters;
        d.variables = model.inputs.variables;
        d.varied = table.varied;
        d.varied_values = table.varied_values;
        d.times = times;
        d.attributes = {{"method", host::method_name(method)},
                        {"tolerances", tolerance_text(options.tolerances)},
                        {"members", source}};
        try {
            output->write(d, table.members, results);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrel: %s\n", e.what());
            return 1;
        }
        std::printf("output      %s (%zu members x %zu times)\n", s.output.c_str(), total, times.size());
    } else {
        std::printf("output      none (--output FILE.csv or FILE.h5 keeps the results)\n");
    }
    if (std::fflush(stdout) != 0) return 1;
    if (const int signal = interrupt_signal()) {
        std::fprintf(stderr, "kestrel: interrupted: %zu of %zu members completed%s\n", c.reached + c.failed + c.errors,
                     total, output ? ", all of them in the output" : "");
        return 128 + signal;
    }
    return c.reached == total ? 0 : 1;
}

} // namespace

int run_ensemble(const EnsembleSettings& s, const std::string& lib_dir) {
    Ranks ranks;
    try {
#ifdef KESTREL_WITH_MPI
        if (ensemble::mpi::launched_by_mpi()) {
            const ensemble::mpi::Session session(nullptr, nullptr);
            ranks.rank = session.rank();
            ranks.size = session.size();
            ranks.node_size = session.node_size();
            ranks.mpi = &session;
            return run_on(ranks, s, lib_dir);
        }
#endif
        return run_on(ranks, s, lib_dir);
    } catch (const Stop& stop) {
        return stop.code;
    }
}

} // namespace kestrel::cli
