// Cost of one library call against n, first attempt accepted: SROSA, SROSN
// and SENGL on the cheap tridiagonal system y' = A y. BM_SROSA_previous runs
// the previous stiff library (the same exports with the inverse as it was
// before the blocked and fixed-size kernels), loaded beside the current one;
// BM_SROSA_rounds times the two in rounds, with a third build whose inverse
// costs nothing beside them.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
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

// SROSA of another build of the stiff library, looked up once; its own
// names stay local to it (RTLD_LOCAL), so nothing of it replaces the
// current library's.
SrosaFunction srosa_of(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void* symbol = handle ? dlsym(handle, "SROSA") : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(1);
    }
    return reinterpret_cast<SrosaFunction>(symbol);
}

SrosaFunction previous_srosa() {
    static const SrosaFunction f = srosa_of(KESTREL_STIFF_PREVIOUS_PATH);
    return f;
}

SrosaFunction free_inverse_srosa() {
    static const SrosaFunction f = srosa_of(KESTREL_STIFF_FREE_INVERSE_PATH);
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

// SROSA against the previous library in rounds: each iteration times a
// burst of calls of the current library, of the previous one and of the one
// with a free inverse (the order turns each round), so all three meet the
// same spell of a shared machine, whose speed drifts by tens of per cent
// within seconds. Counters: the medians over the rounds of the time ratios
// current / previous and free inverse / previous (the least a call can cost
// against the previous one by a faster inverse), and the median times per
// call.
void BM_SROSA_rounds(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto n = static_cast<int32_t>(state.range(0));
    const std::size_t length = KESTREL_SROSA_WORK_LENGTH(n);
    std::array<CallState, 3> calls{CallState(n, length), CallState(n, length), CallState(n, length)};
    const std::array<SrosaFunction, 3> srosa{SROSA, previous_srosa(), free_inverse_srosa()};
    const int burst = std::max(2, 64 / n); // some 10-50 us per burst up to n = 32
    std::array<std::vector<double>, 3> times;
    std::vector<double> ratios, floor_ratios;
    int first = 0;
    for (auto _ : state) {
        std::array<double, 3> per_call{};
        for (int k = 0; k < 3; ++k) {
            const int which = (first + k) % 3;
            CallState& s = calls[static_cast<std::size_t>(which)];
            const SrosaFunction f = srosa[static_cast<std::size_t>(which)];
            const auto start = clock::now();
            for (int c = 0; c < burst; ++c) {
                s.reset();
                f(0, Tridiagonal::rhs_a, Tridiagonal::jacobian_a, &s.n, &s.hmin, &s.hmax, &s.eps,
                  &s.threshold, s.y.data(), &s.t, &s.h, s.work.data(), &s.status);
                benchmark::DoNotOptimize(s.y.data());
            }
            per_call[static_cast<std::size_t>(which)] =
                std::chrono::duration<double>(clock::now() - start).count() / burst;
        }
        first = (first + 1) % 3;
        for (std::size_t k = 0; k < 3; ++k) times[k].push_back(per_call[k]);
        ratios.push_back(per_call[0] / per_call[1]);
        floor_ratios.push_back(per_call[2] / per_call[1]);
    }
    for (const CallState& s : calls) {
        if (s.status != KESTREL_STATUS_OK) {
            state.SkipWithError("call failed");
            return;
        }
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["ratio"] = median(ratios);
    state.counters["free_inverse_ratio"] = median(floor_ratios);
    state.counters["current_us"] = 1e6 * median(times[0]);
    state.counters["previous_us"] = 1e6 * median(times[1]);
    state.counters["free_inverse_us"] = 1e6 * median(times[2]);
}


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
BENCHMARK(BM_SROSA_rounds)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_SROSN)->RangeMultiplier(2)->Range(1, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SENGL)->RangeMultiplier(2)->Range(1, 65536)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
