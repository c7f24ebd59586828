#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "interrupt.hpp"
#include "output_file.hpp"
#include "plot.hpp"
#include "plot_views.hpp"
#include "settings.hpp"
#include "usage_error.hpp"

namespace kestrel::cli {

namespace {

// The problems to run, in catalogue order unless listed.
std::vector<problems::Entry> chosen_problems(const std::vector<std::string>& names) {
    std::vector<problems::Entry> entries;
    if (names.empty()) {
        for (const std::string& name : problems::names()) {
            problems::Entry e = problems::make(name);
            if (e.reference) entries.push_back(std::move(e));
        }
        return entries;
    }
    for (const std::string& name : names) {
        try {
            entries.push_back(problems::make(name));
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string(e.what()) + " (see 'kestrel problems')");
        }
        if (!entries.back().reference) {
            throw UsageError("problem '" + name + "' has no reference solution to test against");
        }
    }
    return entries;
}

// The scd of the mixed error: -log10 of max |y_i - ref_i| / (atol/rtol + |ref_i|),
// which counts a component near zero by the absolute tolerance's scale.
double mixed_significant_digits(const std::vector<double>& y, const std::vector<double>& ref,
                                double atol_over_rtol) {
    double worst = 0.0;
    for (std::size_t i = 0; i < y.size() && i < ref.size(); ++i) {
        worst = std::max(worst, std::fabs(y[i] - ref[i]) / (atol_over_rtol + std::fabs(ref[i])));
    }
    if (std::isnan(worst)) return -std::numeric_limits<double>::infinity();
    return worst == 0.0 ? std::numeric_limits<double>::infinity() : -std::log10(worst);
}

struct Run {
    host::Result result;
    host::Statistics statistics;
    double scd = 0.0, mescd = 0.0;
    double seconds = 0.0; // the median over the repetitions
    double t = 0.0;       // where the run ended
};

Run run_case(const problems::Entry& e, host::Method method, double eps, int repeat,
             const host::Exports& exports) {
    std::vector<double> seconds;
    Run run;
    for (int k = 0; k < repeat; ++k) {
        host::Options o;
        o.tolerances = host::Tolerances::componentwise({eps * e.atol_scale}, {eps});
        o.initial_step = e.h0;
        o.max_steps = 10000000;
        host::Integrator it(method, exports, e.problem, e.y0, e.t0, o);
        it.set_observer([](double t, std::span<const double>) {
            if (interrupt_signal() != 0) throw Interrupted{t};
        });
        const auto start = std::chrono::steady_clock::now();
        run.result = it.advance_to(e.t_end);
        rethrow_command_exception(run.result);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        run.statistics = it.statistics();
        run.t = it.t();
        const std::vector<double> y(it.y().begin(), it.y().end());
        run.scd = problems::significant_digits(y, *e.reference);
        run.mescd = mixed_significant_digits(y, *e.reference, e.atol_scale);
        if (!run.result.ok()) break; // a failure repeats itself
    }
    std::sort(seconds.begin(), seconds.end());
    const std::size_t m = seconds.size();
    run.seconds = m % 2 == 1 ? seconds[m / 2] : 0.5 * (seconds[m / 2 - 1] + seconds[m / 2]);
    return run;
}

// "-0.52!" marks an answer without one correct digit.
std::string digits(double scd) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%s", scd, scd < 0.0 ? "!" : " ");
    return text;
}

} // namespace

int run_testset(const TestsetSettings& s, const std::string& lib_dir) {
    const std::vector<problems::Entry> entries = chosen_problems(s.problems);
    if (!s.plot.empty()) {
        check_plot_driver();
        check_distinct_outputs(s.csv, s.plot);
    }
    Solvers solvers = load_solvers(lib_dir);
    const BlasSetting blas(s.blas_threads, solvers);
    int fewest_threads = 0, most_threads = 0; // as the BLAS reports them
    std::unique_ptr<OutputFile> csv, plot;
    if (!s.csv.empty()) csv = std::make_unique<OutputFile>(s.csv, "CSV");
    if (!s.plot.empty()) plot = std::make_unique<OutputFile>(s.plot, "plot");
    if (csv) {
        csv->write(
            "problem,method,eps,scd,mescd,steps,rejections,f_evaluations,"
            "jacobian_evaluations,lu_decompositions,seconds,result\n");
        csv->flush(); // a file that takes no data is reported before any run
    }

    std::printf("%-10s %-6s %-8s %7s %7s %8s %6s %9s %7s %7s %10s\n", "problem", "method", "eps",
                "scd", "mescd", "steps", "rejct", "f evals", "Jac", "#LU",
                s.repeat > 1 ? "median [s]" : "time [s]");
    check_stdout();
    int failures = 0;
    bool negative = false;
    std::vector<PrecisionPoint> points;
    const auto methods_of = [&](const problems::Entry& e) {
        std::vector<host::Method> methods;
        if (s.methods.empty()) methods.push_back(choose_method(e, ""));
        for (const std::string& m : s.methods) methods.push_back(choose_method(e, m));
        return methods;
    };
    std::string running; // the case in progress, for an interruption
    try {
        for (const problems::Entry& e : entries) {
            blas.apply(e.problem.n);
            const int threads = blas.threads();
            if (most_threads == 0 || threads < fewest_threads) fewest_threads = threads;
            most_threads = std::max(most_threads, threads);
            for (const host::Method method : methods_of(e)) {
                for (const double eps : s.eps) {
                    running =
                        e.name + ", " + host::method_name(method) + ", eps " + exact_number(eps);
                    const Run r = run_case(e, method, eps, s.repeat, solvers.exports());
                    const host::Statistics& st = r.statistics;
                    const bool ok = r.result.ok();
                    if (!ok) ++failures;
                    negative = negative || (ok && (r.scd < 0.0 || r.mescd < 0.0));
                    const std::string eps_text = exact_number(eps);
                    std::printf("%-10s %-6s %-8s %7s %7s %8ld %6ld %9ld %7ld %7ld %10.3g%s\n",
                                e.name.c_str(), host::method_name(method), eps_text.c_str(),
                                ok ? digits(r.scd).c_str() : "failed",
                                ok ? digits(r.mescd).c_str() : "", st.accepted_steps, st.rejections,
                                st.total_rhs_evaluations, st.jacobian_evaluations, st.matrix_inversions,
                                r.seconds, ok ? "" : ("  " + r.result.message).c_str());
                    check_stdout();
                    if (csv) {
                        const auto number = [ok](double v) { return ok ? exact_number(v) : "nan"; };
                        csv->write(e.name + ',' + host::method_name(method) + ',' + eps_text + ',' +
                                   number(r.scd) + ',' + number(r.mescd) + ',' +
                                   std::to_string(st.accepted_steps) + ',' +
                                   std::to_string(st.rejections) + ',' +
                                   std::to_string(st.total_rhs_evaluations) + ',' +
                                   std::to_string(st.jacobian_evaluations) + ',' +
                                   std::to_string(st.matrix_inversions) + ',' +
                                   exact_number(r.seconds) + ',' +
                                   host::reason_name(r.result.reason) + '\n');
                    }
                    if (ok) {
                        const bool several = s.methods.size() > 1;
                        points.push_back(
                            {several ? e.name + " (" + host::method_name(method) + ")" : e.name,
                             r.seconds, r.scd});
                    }
                }
            }
        }
    } catch (const Interrupted& i) {
        std::printf("interrupted at t = %s (%s)\n", exact_number(i.t).c_str(), running.c_str());
        std::fprintf(stderr,
                     "kestrel: testset interrupted at t = %s (%s); the table holds the runs "
                     "completed\n",
                     exact_number(i.t).c_str(), running.c_str());
    }
    if (negative) {
        std::printf("! below 0: the largest error exceeds the solution (no correct digit)\n");
    }
    std::printf(
        "#LU: inversions of I - hJ (three per step's first attempt, two per halved retry)\n");
    std::printf("BLAS: %s\n", blas.summary(fewest_threads, most_threads).c_str());
    if (csv) csv->commit();
    if (plot) {
        draw_figure(*plot, work_precision_figure(points));
        std::printf("plot        %s\n", s.plot.c_str());
    }
    check_stdout();
    return failures == 0 && interrupt_signal() == 0 ? 0 : 1;
}

} // namespace kestrel::cli
