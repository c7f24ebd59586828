// Cost of one library call against n, first attempt accepted: SROSA, SROSN
// and SENGL on the cheap tridiagonal system y' = A y. BM_SROSA_previous runs
// the previous stiff library (the same exports with the inverse as it was
// before the blocked and fixed-size kernels), loaded beside the current one.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "linear_systems.hpp"
#include "statistics.hpp"

namespace {

using kestrel::bench::Tridiagonal;

struct CallState {
    int32_t n;
    std::vector<double> y0, y, work;
    double hmin = 1e-12, hmax = 1.0, eps = 1e9, threshold = 1.0; // every first attempt passes
    double t = 0.0, h = 1e-3;
    int32_t status = 0;
    CallState(int32_t size, std::size_t work_length)
        : n(size), y0(static_cast<std::size_t>(size)), y(y0), work(work_length, 0.0) {
        for (std::size_t i = 0; i < y0.size(); ++i) y0[i] = 1.0 / (1.0 + static_cast<double>(i));
    }
    void reset() {
        std::copy(y0.begin(), y0.end(), y.begin());
        t = 0.0;
        h = 1e-3;
    }
};

using SrosaFunction = decltype(&SROSA);

// SROSA of the previous library, looked up once; its own names stay local
// to it (RTLD_LOCAL), so nothing of it replaces the current library's.
SrosaFunction previous_srosa() {
    static const SrosaFunction f = [] {
        void* handle = dlopen(KESTREL_STIFF_PREVIOUS_PATH, RTLD_NOW | RTLD_LOCAL);
        void* symbol = handle ? dlsym(handle, "SROSA") : nullptr;
        if (!symbol) {
            std::fprintf(stderr, "cannot load the previous stiff library: %s\n", dlerror());
            std::exit(1);
        }
        return reinterpret_cast<SrosaFunction>(symbol);
    }();
    return f;
}

void srosa_calls(benchmark::State& state, SrosaFunction srosa) {
    CallState s(static_cast<int32_t>(state.range(0)), KESTREL_SROSA_WORK_LENGTH(state.range(0)));
    for (auto _ : state) {
        s.reset();
        srosa(0, Tridiagonal::rhs_a, Tridiagonal::jacobian_a, &s.n, &s.hmin, &s.hmax, &s.eps,
              &s.threshold, s.y.data(), &s.t, &s.h, s.work.data(), &s.status);
        benchmark::DoNotOptimize(s.y.data());
    }
    if (s.status != KESTREL_STATUS_OK) state.SkipWithError("call failed");
}

void BM_SROSA(benchmark::State& state) { srosa_calls(state, SROSA); }
void BM_SROSA_previous(benchmark::State& state) { srosa_calls(state, previous_srosa()); }

void BM_SROSN(benchmark::State& state) {
    CallState s(static_cast<int32_t>(state.range(0)), KESTREL_SROSN_WORK_LENGTH(state.range(0)));
    for (auto _ : state) {
        s.reset();
        SROSN(0, Tridiagonal::rhs, Tridiagonal::jacobian, Tridiagonal::time_derivative, &s.n,
              &s.hmin, &s.hmax, &s.eps, &s.threshold, s.y.data(), &s.t, &s.h, s.work.data(),
              &s.status);
        benchmark::DoNotOptimize(s.y.data());
    }
    if (s.status != KESTREL_STATUS_OK) state.SkipWithError("call failed");
}

void BM_SENGL(benchmark::State& state) {
    CallState s(static_cast<int32_t>(state.range(0)), KESTREL_SENGL_WORK_LENGTH(state.range(0)));
    for (auto _ : state) {
        s.reset();
        SENGL(0, Tridiagonal::rhs, &s.n, &s.hmin, &s.hmax, &s.eps, &s.threshold, s.y.data(), &s.t,
              &s.h, s.work.data(), &s.status);
        benchmark::DoNotOptimize(s.y.data());
    }
    if (s.status != KESTREL_STATUS_OK) state.SkipWithError("call failed");
}

BENCHMARK(BM_SROSA)->RangeMultiplier(2)->Range(1, 1024)->Unit(benchmark::kMicrosecond)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_SROSA_previous)->RangeMultiplier(2)->Range(1, 1024)->Unit(benchmark::kMicrosecond)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_SROSN)->RangeMultiplier(2)->Range(1, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SENGL)->RangeMultiplier(2)->Range(1, 65536)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
