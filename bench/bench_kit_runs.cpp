// The C++ side of the Python benchmark (bench/python_vs_scipy.py): the runs
// it makes from Python, made here through the C++ host kit with the
// catalogue's C++ callbacks: SROSA on rober, vdpol and hires at each rtol
// given (atol = rtol x the problem's scale, the catalogue's first step).
// Prints CSV: problem,rtol,seconds,steps,f_evaluations,scd, with seconds the
// fastest of repeated runs (at least 5, and until 0.3 s have been spent).
// `--smoke` runs rtol 1e-3 once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/problems.hpp"
#include "run_stats.hpp"

using namespace kestrel;

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const std::vector<double> tolerances = smoke ? std::vector<double>{1e-3}
                                                 : std::vector<double>{1e-4, 1e-6, 1e-8};
    std::printf("problem,rtol,seconds,steps,f_evaluations,scd\n");
    for (const char* name : {"rober", "vdpol", "hires"}) {
        const problems::Entry e = problems::make(name);
        for (const double rtol : tolerances) {
            bench::RunSpec plan;
            plan.y0 = e.y0;
            plan.t0 = e.t0;
            plan.t_end = e.t_end;
            plan.rtol = rtol;
            plan.atol = rtol * e.atol_scale;
            plan.h0 = e.h0;
            bench::RunStats run, fastest;
            double spent = 0.0;
            for (int k = 0; k < (smoke ? 1 : 1000) && (k < 5 || spent < 0.3); ++k) {
                run = bench::run_kestrel(host::Method::srosa, e.problem, plan);
                spent += run.seconds;
                if (k == 0 || run.seconds < fastest.seconds) fastest = run;
            }
            const double scd = fastest.ok ? problems::significant_digits(fastest.y, *e.reference) : -99.0;
            std::printf("%s,%g,%.9f,%ld,%ld,%.3f\n", name, rtol, fastest.seconds, fastest.steps,
                        fastest.f_evaluations, scd);
            std::fflush(stdout);
        }
    }
    return 0;
}
