// SENGL against its memory limit at large n, where every BLAS call streams
// its vectors through memory: the bytes one call must move, the machine's
// single-thread streaming rate measured in the same benchmark, and the
// ratio of SENGL's time to the time that traffic takes at that rate.
//
// Bytes, in vectors of n doubles, counted with write-allocate (a written
// vector is read in first, so writing one costs 2 vectors, updating one in
// place 2, reading one 1):
//   zeroing the 7 K regions per attempt             7 x 2 = 14
//   26 DAXPY (read x, read and write y)            26 x 3 = 78
//   9 DCOPY (read x, write y), the last to y        9 x 3 = 27
//   2 DSCAL                                         2 x 2 =  4
//   2 IDAMAX and the finiteness check of y5 and E         4
//   6 f evaluations (read the argument, write D)    6 x 3 = 18
//   total, first attempt accepted                        145
// A fused stepper computes each stage argument, and E with y5, in one pass
// over its operands (about 57 vectors for a 4(5) pair: BENCHMARKS.md), so
// with the same streaming rate it cannot be overtaken at large n.
//
// BM_SENGL_limit reports per call: seconds, bytes, the streaming rate
// (DAXPY passes over the same footprint, measured right before) and the
// ratio. BM_Odeint_dopri5 is a fused peer's time per accepted step at the
// same n (on pairs of oscillators, whose f also reads y once and writes once).
#include <benchmark/benchmark.h>

#include <vector>

#include "kestrel.h"
#include "linear_systems.hpp"
#include "run_stats.hpp"

extern "C" void daxpy_(const int*, const double*, const double*, const int*, double*, const int*);

namespace {

using namespace kestrel::bench;

constexpr double vectors_per_call = 145.0;

// f(y) = -y: one read of y, one write of dydt.
void KESTREL_CALL decay(KestrelContext, const int32_t* n, const double*, const double* y,
                        double* dydt) {
    for (int32_t i = 0; i < *n; ++i) dydt[i] = -y[i];
}

// Bytes per second of DAXPY passes (3 vectors each) rotating over the 8
// vectors of the SENGL footprint (y and the 7 work regions).
double streaming_rate(int n, std::vector<double>& y, std::vector<double>& work) {
    double* v[8] = {y.data()};
    for (int k = 0; k < 7; ++k) v[k + 1] = work.data() + static_cast<std::size_t>(k) * n;
    const int one = 1;
    const double alpha = 1e-300;
    const int passes = 24;
    daxpy_(&n, &alpha, v[7], &one, v[0], &one); // the first touch of a page is not streaming
    const auto start = Clock::now();
    for (int r = 0; r < passes; ++r) daxpy_(&n, &alpha, v[r % 8], &one, v[(r + 1) % 8], &one);
    const double seconds = seconds_since(start);
    return passes * 3.0 * 8.0 * n / seconds;
}

void BM_SENGL_limit(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> y0(static_cast<std::size_t>(n), 1.0), y(y0),
        work(KESTREL_SENGL_WORK_LENGTH(n), 0.0);
    double hmin = 1e-12, hmax = 1.0, eps = 1e9, threshold = 1.0, t = 0.0, h = 1e-3;
    int32_t status = 0;
    double call_seconds = 0.0, rate = 0.0;
    for (auto _ : state) {
        rate = streaming_rate(n, y, work);
        h = 1e-3;
        const auto start = Clock::now();
        SENGL(0, decay, &n, &hmin, &hmax, &eps, &threshold, y.data(), &t, &h, work.data(), &status);
        call_seconds = seconds_since(start);
        state.SetIterationTime(call_seconds);
    }
    if (status != KESTREL_STATUS_OK) state.SkipWithError("call failed");
    const double bytes = vectors_per_call * 8.0 * n;
    state.counters["bytes"] = bytes;
    state.counters["stream_GBps"] = rate * 1e-9;
    state.counters["limit_ratio"] = call_seconds / (bytes / rate);
}

void BM_Odeint_dopri5(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Problem p = oscillators(n);
    RunSpec plan;
    plan.y0 = oscillator_start(n);
    plan.t_end = 1e9;
    plan.h0 = 1e-3;
    plan.rtol = 1e-3;
    plan.atol = 1e-3;
    // The stepper sizes its buffers in its first step: the time of one
    // step, taken from that of four, leaves that out. A first run, not
    // counted, leaves the allocator in the same state for both; should the
    // difference still come out at or below zero on a busy machine, the
    // mean over the four steps stands in (an upper bound).
    double per_step = 0.0;
    plan.max_steps = 1;
    run_odeint("dopri5", p, plan);
    for (auto _ : state) {
        plan.max_steps = 1;
        const RunStats one = run_odeint("dopri5", p, plan);
        plan.max_steps = 4;
        const RunStats four = run_odeint("dopri5", p, plan);
        if (one.steps != 1 || four.steps != 4) {
            state.SkipWithError("integration failed");
            return;
        }
        per_step = (four.seconds - one.seconds) / 3.0;
        if (!(per_step > 0.0)) per_step = four.seconds / 4.0;
        state.SetIterationTime(per_step);
    }
    state.counters["seconds_per_step"] = per_step;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {100000, 1000000, 10000000}) b->Arg(n);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SENGL_limit)->Apply(sizes);
BENCHMARK(BM_Odeint_dopri5)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
