#include <cstdio>
#include <chrono>
#include <fstream>

#include "settings.hpp"
#include "usage_error.hpp"

namespace kestrel::cli {

// Every problem with a reference, over a range of tolerances, reported the
// way solver test sets do: significant correct digits against cost.
int run_testset(const std::vector<double>& eps_list, const std::string& csv_file,
                const std::string& lib_dir) {
    std::ofstream csv;
    if (!csv_file.empty()) {
        csv.open(csv_file, std::ios::out | std::ios::trunc);
        if (!csv) throw UsageError("cannot write the CSV file '" + csv_file + "'");
        csv << "problem,method,eps,scd,steps,rejections,f_evaluations,jacobian_evaluations,seconds\n";
        csv.flush(); // a file that takes no data is reported before any run
        if (!csv) throw UsageError("cannot write the CSV file '" + csv_file + "'");
    }
    host::LoadedSolvers solvers = [&] {
        try {
            return host::LoadedSolvers(library_folder(lib_dir));
        } catch (const host::LoadError& e) {
            throw UsageError(e.what());
        }
    }();
    std::printf("%-10s %-6s %8s %7s %8s %6s %9s %9s\n", "problem", "method", "eps", "scd", "steps",
                "rejct", "f evals", "wall [s]");
    int failures = 0;
    for (const std::string& name : problems::names()) {
        const problems::Entry e = problems::make(name);
        if (!e.reference) continue;
        const host::Method method = choose_method(e, "");
        apply_blas_threads("auto", e.problem.n, solvers);
        for (const double eps : eps_list) {
            host::Options o;
            o.tolerances = host::Tolerances::componentwise({eps * e.atol_scale}, {eps});
            o.initial_step = e.h0;
            o.max_steps = 10000000;
            host::Integrator it(method, solvers.exports(), e.problem, e.y0, e.t0, o);
            const auto start = std::chrono::steady_clock::now();
            const host::Result r = it.advance_to(e.t_end);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::vector<double> y(it.y().begin(), it.y().end());
            const double scd = r.ok() ? problems::significant_digits(y, *e.reference) : 0.0;
            const host::Statistics& s = it.statistics();
            if (!r.ok()) ++failures;
            std::printf("%-10s %-6s %8.0e %7.2f %8ld %6ld %9ld %9.3f%s\n", name.c_str(),
                        host::method_name(method), eps, scd, s.accepted_steps, s.rejections,
                        s.rhs_evaluations, seconds, r.ok() ? "" : "  (failed)");
            if (csv.is_open()) {
                csv << name << ',' << host::method_name(method) << ',' << eps << ',' << scd << ','
                    << s.accepted_steps << ',' << s.rejections << ',' << s.rhs_evaluations << ','
                    << s.jacobian_evaluations << ',' << seconds << '\n';
            }
        }
    }
    if (csv.is_open()) {
        // A file that opened but took no data (a full disk, a special file).
        csv.flush();
        if (!csv) throw UsageError("cannot write the CSV file '" + csv_file + "'");
    }
    return failures == 0 ? 0 : 1;
}

} // namespace kestrel::cli
