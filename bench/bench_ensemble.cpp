// The ensemble runner: throughput against the number of threads for stiff
// members of moderate size (the 1-D Brusselator with 20 equations, whose
// iteration matrices the stiff library inverts itself, and with 40, which
// it inverts with LAPACK; SROSA),
// and the cost of the runner itself per member for tiny members
// (Robertson's three-species kinetics with its rate constants as
// parameters): the same members through the runner on one thread, and
// their integrations alone on integrators built beforehand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "kestrel/ensemble/runner.hpp"
#include "kestrel/host/linked.hpp"
#include "kestrel/problems.hpp"

namespace {

using namespace kestrel;

// --- Stiff members of moderate size -----------------------------------------

constexpr std::size_t bruss_members = 120; // divisible by every thread count measured

ensemble::Setup bruss_setup(std::size_t n, std::vector<ensemble::Member>& members) {
    problems::Parameters p;
    p.n = n;
    const problems::Entry e = problems::make("bruss", p);
    ensemble::Setup s;
    s.problem = [problem = e.problem](std::span<const double>) { return problem; };
    s.method = host::Method::srosa;
    s.exports = host::linked_exports();
    s.options.tolerances = host::Tolerances::componentwise({1e-6 * e.atol_scale}, {1e-6});
    s.options.initial_step = e.h0;
    s.t0 = e.t0;
    s.times = {e.t_end};
    members.clear();
    for (std::size_t k = 0; k < bruss_members; ++k) {
        ensemble::Member m{{}, e.y0};
        for (double& y : m.initial) y *= 1.0 + 0.002 * static_cast<double>(k);
        members.push_back(std::move(m));
    }
    return s;
}

void BM_EnsembleThreads(benchmark::State& state) {
    std::vector<ensemble::Member> members;
    const ensemble::Setup setup = bruss_setup(static_cast<std::size_t>(state.range(0)), members);
    ensemble::RunOptions options;
    options.threads = static_cast<unsigned>(state.range(1));
    bool ok = true;
    for (auto _ : state) {
        const std::vector<ensemble::MemberResult> results = ensemble::run(setup, members, options);
        for (const ensemble::MemberResult& r : results) ok = ok && r.ok();
    }
    if (!ok) state.SkipWithError("a member failed");
    state.counters["members_per_s"] = benchmark::Counter(static_cast<double>(members.size()),
                                                         benchmark::Counter::kIsIterationInvariantRate);
}

void sizes_and_threads(benchmark::internal::Benchmark* b) {
    const int cores = static_cast<int>(ensemble::available_cores());
    for (const int n : {20, 40}) {
        for (const int t : {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 24, 30, 40, 60, 120}) {
            if (t < cores) b->Args({n, t});
        }
        b->Args({n, cores});
    }
}

// --- Tiny members ---------------------------------------------------------------

constexpr std::size_t tiny_members = 256;

// Robertson's kinetics, y1' = -k1 y1 + k3 y2 y3, y3' = k2 y2^2, with the
// rate constants k1, k2, k3 as parameters.
host::Problem robertson(std::span<const double> k) {
    host::Problem p;
    p.n = 3;
    p.time_independent = true; // for SROSA
    p.f = [k1 = k[0], k2 = k[1], k3 = k[2]](double, std::span<const double> y, std::span<double> f) {
        f[0] = -k1 * y[0] + k3 * y[1] * y[2];
        f[2] = k2 * y[1] * y[1];
        f[1] = -f[0] - f[2];
    };
    p.jacobian = [k1 = k[0], k2 = k[1], k3 = k[2]](double, std::span<const double> y, std::span<double> J) {
        J[0] = -k1, J[1] = k1, J[2] = 0.0;
        J[3] = k3 * y[2], J[4] = -k3 * y[2] - 2.0 * k2 * y[1], J[5] = 2.0 * k2 * y[1];
        J[6] = k3 * y[1], J[7] = -k3 * y[1], J[8] = 0.0;
    };
    return p;
}

ensemble::Setup robertson_setup(std::vector<ensemble::Member>& members) {
    ensemble::Setup s;
    s.problem = robertson;
    s.method = host::Method::srosa;
    s.exports = host::linked_exports();
    s.options.tolerances = host::Tolerances::componentwise({1e-10}, {1e-6});
    s.options.initial_step = 1e-6;
    s.times = {0.0, 10.0, 20.0, 30.0, 40.0};
    members.clear();
    for (std::size_t k = 0; k < tiny_members; ++k) {
        const double scale = 0.9 + 0.2 * static_cast<double>(k) / tiny_members;
        members.push_back({{0.04 * scale, 3e7, 1e4 / scale}, {1.0, 0.0, 0.0}});
    }
    return s;
}

// The same members through the runner on one thread (everything a member
// costs) and their integrations alone (integrators built beforehand, each
// advanced over the record times into a buffer made beforehand), taken in
// turn within each iteration, so that a change in the machine's load
// falls on both alike; and the making of the problems and integrators
// alone, the bulk of the runner's own work. The time reported is the
// runner's.
void BM_TinyMemberOverhead(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    std::vector<ensemble::Member> members;
    const ensemble::Setup setup = robertson_setup(members);
    ensemble::RunOptions options;
    options.threads = 1;
    std::vector<double> recorded(setup.times.size() * 3);
    double runner = 0.0, alone = 0.0, setup_time = 0.0;
    bool ok = true;
    for (auto _ : state) {
        const auto tb = Clock::now();
        std::vector<std::unique_ptr<host::Integrator>> integrators;
        for (const ensemble::Member& m : members) {
            integrators.push_back(std::make_unique<host::Integrator>(setup.method, setup.exports,
                                                                     robertson(m.parameters), m.initial,
                                                                     setup.t0, setup.options));
        }
        // On a thread of its own, as the runner's members are.
        const auto t0 = Clock::now();
        std::thread([&] {
            for (auto& it : integrators) {
                std::size_t row = 0;
                const host::Result r = it->advance_to(setup.times, [&](double, std::span<const double> y) {
                    std::copy(y.begin(), y.end(), recorded.begin() + 3 * row++);
                });
                ok = ok && r.ok();
            }
            benchmark::DoNotOptimize(recorded.data());
        }).join();
        const auto t1 = Clock::now();
        const std::vector<ensemble::MemberResult> results = ensemble::run(setup, members, options);
        const auto t2 = Clock::now();
        ok = ok && results.back().ok();
        const double run_seconds = std::chrono::duration<double>(t2 - t1).count();
        alone += std::chrono::duration<double>(t1 - t0).count();
        setup_time += std::chrono::duration<double>(t0 - tb).count();
        runner += run_seconds;
        state.SetIterationTime(run_seconds);
    }
    if (!ok) state.SkipWithError("a member failed");
    const double n = static_cast<double>(members.size()) * static_cast<double>(state.iterations());
    state.counters["runner_s_per_member"] = runner / n;
    state.counters["integration_s_per_member"] = alone / n;
    state.counters["overhead_percent"] = 100.0 * (runner - alone) / alone;
    // The bulk of that difference measured directly: making each member's
    // problem and integrator.
    state.counters["setup_s_per_member"] = setup_time / n;
}

} // namespace

BENCHMARK(BM_EnsembleThreads)->Apply(sizes_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyMemberOverhead)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
