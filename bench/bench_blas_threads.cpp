// Cost of one SROSA call against n at 1, 2, 4 and 8 BLAS threads and at one
// per core (what OpenBLAS chooses by itself), set at run time through the
// host kit: where a threaded BLAS starts to pay off and how far more
// threads keep paying, the crossover and the cap of the kestrel command's
// --blas-threads auto. First attempt accepted on the tridiagonal system, so
// the call is three inversions, the stages' DGEMVs and the error measure.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "kestrel/host/blas_threads.hpp"
#include "linear_systems.hpp"

namespace {

using kestrel::bench::Tridiagonal;

void BM_SROSA_threads(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const kestrel::host::BlasThreads blas;
    if (!blas.set(threads)) {
        state.SkipWithError(("cannot set the BLAS threads: " + blas.describe()).c_str());
        return;
    }
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> y0(un), y(un), work(KESTREL_SROSA_WORK_LENGTH(un), 0.0);
    for (std::size_t i = 0; i < un; ++i) y0[i] = 1.0 / (1.0 + static_cast<double>(i));
    const double hmin = 1e-12, hmax = 1.0, eps = 1e9, threshold = 1.0; // every first attempt passes
    double t = 0.0, h = 1e-3;
    int32_t status = 0;
    for (auto _ : state) {
        y = y0;
        t = 0.0;
        h = 1e-3;
        SROSA(0, Tridiagonal::rhs_a, Tridiagonal::jacobian_a, &n, &hmin, &hmax, &eps, &threshold,
              y.data(), &t, &h, work.data(), &status);
        benchmark::DoNotOptimize(y.data());
    }
    blas.set(blas.initial_threads() > 0 ? blas.initial_threads() : 1);
    if (status != KESTREL_STATUS_OK) state.SkipWithError("call failed");
    state.counters["threads"] = threads;
}

void sizes(benchmark::internal::Benchmark* b) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (const int n : {16, 32, 64, 96, 128, 160, 192, 256, 320, 384, 512, 768, 1024}) {
        for (const int threads : {1, 2, 4, 8}) {
            if (threads <= cores) b->Args({n, threads});
        }
        if (cores > 8) b->Args({n, cores});
    }
}

} // namespace

BENCHMARK(BM_SROSA_threads)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
