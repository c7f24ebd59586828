// Expression models against the same models compiled in C++: f and df/dy
// evaluations per second of the pollution model (20 species, 25 reactions)
// and of generated mass-action networks of 10 to 50 species, with the model
// file's expressions compiled to native code and interpreted; whole stiff
// integrations of the pollution model, where the solver's own time is what
// remains once f and df/dy are paid for; and what loading a model file
// costs with either evaluator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/models/model.hpp"
#include "kestrel/host/linked.hpp"

namespace {

using namespace kestrel;

// The pollution model as a C++ author writes it: 25 rates, then the sums,
// and the nonzero entries of df/dy (those of examples/models/pollution.toml).
struct PollutionCpp {
    static constexpr std::size_t n = 20;
    static constexpr double k1 = 0.35e0, k2 = 0.266e2, k3 = 0.123e5, k4 = 0.86e-3, k5 = 0.82e-3,
                            k6 = 0.15e5, k7 = 0.13e-3, k8 = 0.24e5, k9 = 0.165e5, k10 = 0.9e4,
                            k11 = 0.22e-1, k12 = 0.12e5, k13 = 0.188e1, k14 = 0.163e5, k15 = 0.48e7,
                            k16 = 0.35e-3, k17 = 0.175e-1, k18 = 0.1e9, k19 = 0.444e12,
                            k20 = 0.124e4, k21 = 0.21e1, k22 = 0.578e1, k23 = 0.474e-1,
                            k24 = 0.178e4, k25 = 0.312e1;
    static void f(const double* y, double* dy) {
        double r[25];
        r[0] = k1 * y[0];
        r[1] = k2 * y[1] * y[3];
        r[2] = k3 * y[4] * y[1];
        r[3] = k4 * y[6];
        r[4] = k5 * y[6];
        r[5] = k6 * y[6] * y[5];
        r[6] = k7 * y[8];
        r[7] = k8 * y[8] * y[5];
        r[8] = k9 * y[10] * y[1];
        r[9] = k10 * y[10] * y[0];
        r[10] = k11 * y[12];
        r[11] = k12 * y[9] * y[1];
        r[12] = k13 * y[13];
        r[13] = k14 * y[0] * y[5];
        r[14] = k15 * y[2];
        r[15] = k16 * y[3];
        r[16] = k17 * y[3];
        r[17] = k18 * y[15];
        r[18] = k19 * y[15];
        r[19] = k20 * y[16] * y[5];
        r[20] = k21 * y[18];
        r[21] = k22 * y[18];
        r[22] = k23 * y[0] * y[3];
        r[23] = k24 * y[18] * y[0];
        r[24] = k25 * y[19];
        dy[0] = -r[0] + r[1] + r[2] + r[8] - r[9] + r[10] + r[11] - r[13] + r[21] - r[22] - r[23] + r[24];
        dy[1] = r[0] - r[1] - r[2] - r[8] - r[11] + r[20];
        dy[2] = r[0] - r[14] + r[16] + r[18] + r[21];
        dy[3] = -r[1] + r[14] - r[15] - r[16] - r[22];
        dy[4] = -r[2] + 2.0 * r[3] + r[5] + r[6] + r[12] + r[19];
        dy[5] = r[2] - r[5] - r[7] - r[13] + 2.0 * r[17] - r[19];
        dy[6] = -r[3] - r[4] - r[5] + r[12];
        dy[7] = r[3] + r[4] + r[5] + r[6];
        dy[8] = -r[6] - r[7];
        dy[9] = r[6] + r[8] - r[11];
        dy[10] = r[7] - r[8] - r[9] + r[10];
        dy[11] = r[8];
        dy[12] = r[9] - r[10];
        dy[13] = r[11] - r[12];
        dy[14] = r[13];
        dy[15] = r[15] - r[17] - r[18];
        dy[16] = -r[19];
        dy[17] = r[19];
        dy[18] = -r[20] - r[21] + r[22] - r[23] + r[24];
        dy[19] = r[23] - r[24];
    }
    static void jacobian(const double* y, double* J) {
        std::fill(J, J + n * n, 0.0);
        J[0 + n * 0] = -k1 - k10 * y[10] - k14 * y[5] - k23 * y[3] - k24 * y[18];
        J[0 + n * 1] = k2 * y[3] + k3 * y[4] + k9 * y[10] + k12 * y[9];
        J[0 + n * 3] = k2 * y[1] - k23 * y[0];
        J[0 + n * 4] = k3 * y[1];
        J[0 + n * 5] = -k14 * y[0];
        J[0 + n * 9] = k12 * y[1];
        J[0 + n * 10] = k9 * y[1] - k10 * y[0];
        J[0 + n * 12] = k11;
        J[0 + n * 18] = k22 - k24 * y[0];
        J[0 + n * 19] = k25;
        J[1 + n * 0] = k1;
        J[1 + n * 1] = -k2 * y[3] - k3 * y[4] - k9 * y[10] - k12 * y[9];
        J[1 + n * 3] = -k2 * y[1];
        J[1 + n * 4] = -k3 * y[1];
        J[1 + n * 9] = -k12 * y[1];
        J[1 + n * 10] = -k9 * y[1];
        J[1 + n * 18] = k21;
        J[2 + n * 0] = k1;
        J[2 + n * 2] = -k15;
        J[2 + n * 3] = k17;
        J[2 + n * 15] = k19;
        J[2 + n * 18] = k22;
        J[3 + n * 0] = -k23 * y[3];
        J[3 + n * 1] = -k2 * y[3];
        J[3 + n * 2] = k15;
        J[3 + n * 3] = -k2 * y[1] - k16 - k17 - k23 * y[0];
        J[4 + n * 1] = -k3 * y[4];
        J[4 + n * 4] = -k3 * y[1];
        J[4 + n * 5] = k6 * y[6] + k20 * y[16];
        J[4 + n * 6] = 2.0 * k4 + k6 * y[5];
        J[4 + n * 8] = k7;
        J[4 + n * 13] = k13;
        J[4 + n * 16] = k20 * y[5];
        J[5 + n * 0] = -k14 * y[5];
        J[5 + n * 1] = k3 * y[4];
        J[5 + n * 4] = k3 * y[1];
        J[5 + n * 5] = -k6 * y[6] - k8 * y[8] - k14 * y[0] - k20 * y[16];
        J[5 + n * 6] = -k6 * y[5];
        J[5 + n * 8] = -k8 * y[5];
        J[5 + n * 15] = 2.0 * k18;
        J[5 + n * 16] = -k20 * y[5];
        J[6 + n * 5] = -k6 * y[6];
        J[6 + n * 6] = -k4 - k5 - k6 * y[5];
        J[6 + n * 13] = k13;
        J[7 + n * 5] = k6 * y[6];
        J[7 + n * 6] = k4 + k5 + k6 * y[5];
        J[7 + n * 8] = k7;
        J[8 + n * 5] = -k8 * y[8];
        J[8 + n * 8] = -k7 - k8 * y[5];
        J[9 + n * 1] = k9 * y[10] - k12 * y[9];
        J[9 + n * 8] = k7;
        J[9 + n * 9] = -k12 * y[1];
        J[9 + n * 10] = k9 * y[1];
        J[10 + n * 0] = -k10 * y[10];
        J[10 + n * 1] = -k9 * y[10];
        J[10 + n * 5] = k8 * y[8];
        J[10 + n * 8] = k8 * y[5];
        J[10 + n * 10] = -k9 * y[1] - k10 * y[0];
        J[10 + n * 12] = k11;
        J[11 + n * 1] = k9 * y[10];
        J[11 + n * 10] = k9 * y[1];
        J[12 + n * 0] = k10 * y[10];
        J[12 + n * 10] = k10 * y[0];
        J[12 + n * 12] = -k11;
        J[13 + n * 1] = k12 * y[9];
        J[13 + n * 9] = k12 * y[1];
        J[13 + n * 13] = -k13;
        J[14 + n * 0] = k14 * y[5];
        J[14 + n * 5] = k14 * y[0];
        J[15 + n * 3] = k16;
        J[15 + n * 15] = -k18 - k19;
        J[16 + n * 5] = -k20 * y[16];
        J[16 + n * 16] = -k20 * y[5];
        J[17 + n * 5] = k20 * y[16];
        J[17 + n * 16] = k20 * y[5];
        J[18 + n * 0] = k23 * y[3] - k24 * y[18];
        J[18 + n * 3] = k23 * y[0];
        J[18 + n * 18] = -k21 - k22 - k24 * y[0];
        J[18 + n * 19] = k25;
        J[19 + n * 0] = k24 * y[18];
        J[19 + n * 18] = k24 * y[0];
        J[19 + n * 19] = -k25;
    }
};

host::Problem compiled_pollution() {
    host::Problem p;
    p.n = PollutionCpp::n;
    p.f = [](double, std::span<const double> y, std::span<double> f) { PollutionCpp::f(y.data(), f.data()); };
    p.jacobian = [](double, std::span<const double> y, std::span<double> J) {
        PollutionCpp::jacobian(y.data(), J.data());
    };
    p.time_independent = true; // for SROSA
    return p;
}

// The forms of a model a benchmark compares, as its range(0).
enum Form : int { cpp = 0, compiled = 1, interpreted = 2 };

models::Evaluator evaluator_of(std::int64_t form) {
    return form == interpreted ? models::Evaluator::interpreted : models::Evaluator::compiled;
}

models::Model pollution_file(models::Evaluator evaluator = models::Evaluator::compiled) {
    return models::load_model(std::string(KESTREL_EXAMPLE_MODELS) + "/pollution.toml", {}, evaluator);
}

host::Problem pollution(std::int64_t form) {
    return form == cpp ? compiled_pollution() : pollution_file(evaluator_of(form)).problem();
}

// A mass-action network of N species with 2N reactions: S_i -> S_(i+1) and
// S_i + S_(i+2) -> S_(i+1) + S_(i+3) (indices mod N), rate constants
// varying with i; each species appears in about six terms.
struct Reaction {
    double k;
    std::size_t a, b; // b == a: first order
    std::size_t p, q; // products, q == p: one product
};

constexpr Reaction reaction(std::size_t species, std::size_t r) {
    const std::size_t i = r / 2;
    const auto at = [species](std::size_t j) { return j % species; };
    if (r % 2 == 0) return {0.5 + 0.1 * static_cast<double>(i % 7), i, i, at(i + 1), at(i + 1)};
    return {1.0 + 0.3 * static_cast<double>(i % 5), i, at(i + 2), at(i + 1), at(i + 3)};
}

// The network in C++ with every index a constant: the compiler unrolls the
// reactions into the straight-line code a generator of C++ would write.
template <std::size_t N>
struct NetworkCpp {
    template <std::size_t R>
    static void add(const double* y, double* f) {
        constexpr Reaction x = reaction(N, R);
        const double rate = x.b == x.a ? x.k * y[x.a] : x.k * y[x.a] * y[x.b];
        f[x.a] -= rate;
        if constexpr (x.b != x.a) f[x.b] -= rate;
        f[x.p] += rate;
        if constexpr (x.q != x.p) f[x.q] += rate;
    }
    template <std::size_t... R>
    static void all(const double* y, double* f, std::index_sequence<R...>) {
        (add<R>(y, f), ...);
    }
    static void f(const double* y, double* f) {
        std::fill(f, f + N, 0.0);
        all(y, f, std::make_index_sequence<2 * N>{});
    }
};

// The same network as a model file: one auxiliary per rate, one sum per
// species. (Built with a stream: g++ 12 warns falsely on "S" + std::string.)
std::string network_file(std::size_t species) {
    std::ostringstream text;
    text << "name = \"network\"\ntime = [0.0, 1.0]\n[parameters]\n";
    for (std::size_t r = 0; r < 2 * species; ++r) text << "k" << r << " = " << reaction(species, r).k << "\n";
    text << "[variables]\n";
    for (std::size_t j = 0; j < species; ++j) text << "S" << j << " = 1.0\n";
    text << "[auxiliaries]\n";
    std::vector<std::ostringstream> sums(species);
    for (std::size_t r = 0; r < 2 * species; ++r) {
        const Reaction x = reaction(species, r);
        text << "r" << r << " = \"k" << r << "*S" << x.a;
        if (x.b != x.a) text << "*S" << x.b;
        text << "\"\n";
        sums[x.a] << " - r" << r;
        if (x.b != x.a) sums[x.b] << " - r" << r;
        sums[x.p] << " + r" << r;
        if (x.q != x.p) sums[x.q] << " + r" << r;
    }
    text << "[equations]\n";
    for (std::size_t j = 0; j < species; ++j) text << "\"dS" << j << "/dt\" = \"" << sums[j].str() << "\"\n";
    return text.str();
}

template <std::size_t N>
host::Problem compiled_network() {
    host::Problem p;
    p.n = N;
    p.f = [](double, std::span<const double> y, std::span<double> f) { NetworkCpp<N>::f(y.data(), f.data()); };
    return p;
}

// A state inside the solution's range, the same for both forms.
std::vector<double> state(std::size_t n) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = 0.01 + 0.001 * static_cast<double>(i);
    return y;
}

void evaluations(benchmark::State& bench, const host::Rhs& f, std::size_t n) {
    std::vector<double> y = state(n), out(n);
    for (auto _ : bench) {
        f(0.0, y, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench.counters["evaluations_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): a Form.
void BM_PollutionRhs(benchmark::State& bench) {
    const host::Problem p = pollution(bench.range(0));
    evaluations(bench, p.f, p.n);
}

void BM_PollutionJacobian(benchmark::State& bench) {
    const host::Problem p = pollution(bench.range(0));
    evaluations(bench, [&p](double t, std::span<const double> y, std::span<double>) {
        static thread_local std::vector<double> J(PollutionCpp::n * PollutionCpp::n);
        p.jacobian(t, y, J);
    }, p.n);
}

// range(0): species; range(1): a Form.
void BM_NetworkRhs(benchmark::State& bench) {
    const auto species = static_cast<std::size_t>(bench.range(0));
    host::Problem p;
    if (bench.range(1) != cpp) {
        p = models::parse_model_text(network_file(species), "network.toml", evaluator_of(bench.range(1)))
                .problem();
    } else if (species == 10) {
        p = compiled_network<10>();
    } else if (species == 20) {
        p = compiled_network<20>();
    } else {
        p = compiled_network<50>();
    }
    evaluations(bench, p.f, p.n);
}

// The whole pollution run, 0 <= t <= 60 with SROSA at rtol 1e-6, atol 1e-12.
// range(0): a Form; range(1): 1 with df/dy, 0 without (finite differences).
void BM_PollutionSolve(benchmark::State& bench) {
    host::Problem p = pollution(bench.range(0));
    if (bench.range(1) == 0) p.jacobian = nullptr;
    const std::vector<double> y0 = pollution_file().initial;
    host::Options options;
    options.tolerances = host::Tolerances::componentwise({1e-12}, {1e-6});
    options.initial_step = 1e-6;
    host::Statistics last;
    bool ok = true;
    for (auto _ : bench) {
        host::Integrator it(host::Method::srosa, host::linked_exports(), p, y0, 0.0, options);
        ok = ok && it.advance_to(60.0).ok();
        last = it.statistics();
    }
    if (!ok) bench.SkipWithError("integration failed");
    bench.counters["steps"] = static_cast<double>(last.accepted_steps);
    bench.counters["f_evaluations"] =
        static_cast<double>(last.rhs_evaluations + last.fd_rhs_evaluations + last.setup_rhs_evaluations);
    bench.counters["jacobian_evaluations"] =
        static_cast<double>(p.jacobian ? last.jacobian_evaluations : 0);
}

// Reading, checking and (range(0) == compiled) compiling a model file, to a
// problem ready to evaluate: the pollution model (range(1) == 0) or the
// network of 50 species (1).
void BM_LoadModel(benchmark::State& bench) {
    const models::Evaluator evaluator = evaluator_of(bench.range(0));
    const std::string text = bench.range(1) == 0 ? std::string() : network_file(50);
    for (auto _ : bench) {
        const models::Model m = bench.range(1) == 0 ? pollution_file(evaluator)
                                                    : models::parse_model_text(text, "network.toml", evaluator);
        if (m.evaluator != evaluator) bench.SkipWithError(m.evaluator_note.c_str());
        benchmark::DoNotOptimize(m.problem());
    }
}

} // namespace

BENCHMARK(BM_PollutionRhs)->Arg(cpp)->Arg(compiled)->Arg(interpreted);
BENCHMARK(BM_PollutionJacobian)->Arg(cpp)->Arg(compiled)->Arg(interpreted);
BENCHMARK(BM_NetworkRhs)->ArgsProduct({{10, 20, 50}, {cpp, compiled, interpreted}});
BENCHMARK(BM_PollutionSolve)
    ->ArgsProduct({{cpp, compiled, interpreted}, {1}})
    ->Args({compiled, 0})
    ->Args({interpreted, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModel)->ArgsProduct({{compiled, interpreted}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
