#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <fstream>

#include "kestrel.h"
#include "plot.hpp"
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
    const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    if (memory > 0.0 && work_bytes > 0.5 * memory) {
        throw UsageError("n = " + std::to_string(n) + " needs " +
                         std::to_string(static_cast<long long>(work_bytes / (1 << 30))) +
                         " GiB of work space, more than half of this machine's memory");
    }
}

problems::Entry entry_for(const SolveSettings& s) {
    try {
        problems::Parameters p;
        p.eccentricity = s.eccentricity;
        if (s.n != 0) {
            // Check a requested size before the problem's own arrays of that
            // size are built: the entry at its default size tells the method.
            check_size(choose_method(problems::make(s.problem, p), s.method), s.n);
        }
        p.n = s.n;
        return problems::make(s.problem, p);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string(e.what()) + " (see 'kestrel problems')");
    }
}

// Opens a file for writing now, so that a bad path is reported before any
// work is done.
std::ofstream open_output(const std::string& file, const char* what) {
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (!out) throw UsageError(std::string("cannot write the ") + what + " file '" + file + "'");
    return out;
}

void write_row(std::ofstream& csv, double t, std::span<const double> y) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", t);
    csv << buffer;
    for (const double v : y) {
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        csv << ',' << buffer;
    }
    csv << '\n';
}

} // namespace

int run_solve(const SolveSettings& s, const std::string& lib_dir) {
    const problems::Entry entry = entry_for(s);
    const double t_end = s.t_end.value_or(entry.t_end);
    if (!std::isfinite(t_end)) throw UsageError("the end time must be a finite number");
    if (t_end == entry.t0) throw UsageError("the end time equals the start time");
    host::Options options;
    options.tolerances = choose_tolerances(entry, s);
    if (s.h0) options.initial_step = *s.h0;
    else options.initial_step = entry.h0;
    if (s.hmin) options.hmin = *s.hmin;
    if (s.hmax) options.hmax = *s.hmax;
    options.max_steps = s.max_steps;
    if (t_end < entry.t0) options.initial_step = -std::fabs(options.initial_step);
    const host::Method method = choose_method(entry, s.method);
    check_size(method, entry.problem.n);

    std::ofstream csv;
    if (!s.csv.empty()) csv = open_output(s.csv, "CSV");
    if (!s.plot.empty()) {
        if (plot_device(s.plot).empty()) throw UsageError("the plot file must end in .png or .svg");
        open_output(s.plot, "plot").close();
    }
    host::LoadedSolvers solvers = [&] {
        try {
            return host::LoadedSolvers(library_folder(lib_dir));
        } catch (const host::LoadError& e) {
            throw UsageError(e.what());
        }
    }();

    const std::string blas = apply_blas_threads(s.blas_threads, entry.problem.n, solvers);
    host::Integrator it(method, solvers.exports(), entry.problem, entry.y0, entry.t0, options);
    Trajectory trajectory;
    const auto record = [&](double t, std::span<const double> y) {
        if (csv.is_open()) write_row(csv, t, y);
        if (!s.plot.empty()) {
            trajectory.t.push_back(t);
            trajectory.y.emplace_back(y.begin(), y.end());
        }
    };
    if (csv.is_open()) {
        csv << 't';
        for (std::size_t i = 0; i < entry.problem.n; ++i) csv << ",y" << i + 1;
        csv << '\n';
        csv.flush(); // a file that takes no data is reported before the run
        if (!csv) throw UsageError("cannot write the CSV file '" + s.csv + "'");
    }
    record(entry.t0, it.y());
    Progress progress(entry.t0, t_end);
    it.set_observer([&](double t, std::span<const double> y) {
        record(t, y);
        progress.update(t, it.statistics().accepted_steps, it.h());
    });

    const std::clock_t start = std::clock();
    const auto wall_start = std::chrono::steady_clock::now();
    const host::Result result = it.advance_to(t_end);
    const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    progress.clear();
    if (csv.is_open()) {
        // A file that opened but took no data (a full disk, a special file)
        // is reported like one that cannot be opened, before the summary.
        csv.flush();
        if (!csv) throw UsageError("cannot write the CSV file '" + s.csv + "'");
    }

    const host::Statistics& st = it.statistics();
    std::printf("problem     %s (n = %zu, %s), %s, t = %g -> %.10g\n", entry.name.c_str(),
                entry.problem.n, entry.stiff ? "stiff" : "non-stiff", host::method_name(method),
                entry.t0, t_end);
    const host::Tolerances& tol = options.tolerances;
    if (tol.is_componentwise()) {
        std::printf("tolerance   atol %g, rtol %g\n", tol.atol[0], tol.rtol[0]);
    } else {
        std::printf("tolerance   eps %g, threshold %g\n", tol.eps, tol.threshold);
    }
    std::printf("result      %s: %s\n", host::reason_name(result.reason), result.message.c_str());
    std::printf("steps       %ld accepted, %ld rejected attempts, %ld failed calls\n",
                st.accepted_steps, st.rejections,
                st.failed_minimum_step + st.failed_singular + st.failed_callback);
    std::printf("evaluations f %ld, Jacobian %ld, df/dt %ld\n", st.rhs_evaluations,
                st.jacobian_evaluations, st.time_derivative_evaluations);
    std::printf("time        %.3f s wall, %.3f s cpu (all threads)\n", wall, cpu);
    std::printf("blas        %s\n", blas.c_str());
    if (result.ok() && entry.reference && t_end == entry.t_end) {
        const std::vector<double> y(it.y().begin(), it.y().end());
        double err = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) err = std::max(err, std::fabs(y[i] - (*entry.reference)[i]));
        std::printf("error       max |y - ref| = %.3e, scd = %.2f  (%s)\n", err,
                    problems::significant_digits(y, *entry.reference), entry.reference_source.c_str());
    }
    if (!s.plot.empty() && !trajectory.t.empty()) {
        plot_trajectory(s.plot, entry.name + ", " + host::method_name(method), trajectory,
                        entry.log_time && t_end > entry.t0, entry.log_values);
        std::printf("plot        %s\n", s.plot.c_str());
    }
    if (!result.ok()) {
        std::fprintf(stderr, "kestrel: %s failed: %s\n", entry.name.c_str(), result.message.c_str());
        return 1;
    }
    return 0;
}

} // namespace kestrel::cli
