// The iteration matrix's inverse, with the scratch the step block lends (two
// stretches of n(n - 1) doubles), on W = I - hJ for a random J:
//   BM_Inverse           the library's inverse as the stage scheme calls it
//   BM_InversePrevious   the previous implementation (Gauss-Jordan up to
//                        n = 32, dgetrf + dgetri above), same run
//   BM_InverseGeneral    the Gauss-Jordan kernel with n known only at run
//                        time, where the library uses the fixed-size ones
//   BM_InverseSmallPairs the fixed-size kernels in their pairs form, where
//                        BM_Inverse runs them in quads on a processor with
//                        AVX2 (the counter quads says which)
//   BM_BlockedLeaf/n/b   the blocked Gauss-Jordan inverse with leaf width b
//   BM_BlockedPairs      the same with leaf width 4 and the leaf's
//                        elimination in pairs (BM_BlockedLeaf/n/4 runs it in
//                        quads where the processor has AVX2)
//   BM_LuInverse         dgetrf + dtrtri + one dtrsm, the library's path for
//                        several BLAS threads
//   BM_Dgemm             C := A B, the reference rate of the same BLAS
//   BM_HalfUpdate        C += A B in the shape of the largest updates
// Every rate counts 2n^3 flops. The BLAS thread count is the process's
// (OPENBLAS_NUM_THREADS in the benchmark command).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "invert_blocked.hpp"
#include "invert_lu.hpp"
#include "invert_matrix.hpp"
#include "invert_matrix_previous.hpp"
#include "invert_small.hpp"
#include "kestrel.h"
#include "statistics.hpp"
#include "work_layout.hpp"

extern "C" {
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*,
            const double*, const int*, const double*, const int*, const double*, double*,
            const int*, std::size_t, std::size_t);
}

namespace {

using kestrel::stiff::InversionScratch;
using kestrel::stiff::StepBlock;

// W = I - hJ with J uniform in (-0.5, 0.5): well conditioned, and the
// pivots move rows about as on a real Jacobian.
std::vector<double> iteration_matrix(std::int32_t n) {
    const std::size_t un = static_cast<std::size_t>(n);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> W(un * un);
    for (double& x : W) x = u(rng);
    for (std::size_t i = 0; i < un; ++i) W[i + i * un] += 1.0;
    return W;
}

// A step block with the stage scheme's scratch stretches.
struct Lent {
    std::vector<double> block;
    InversionScratch scratch;
    explicit Lent(std::int32_t n) : block(StepBlock(n).length()) {
        const StepBlock b(n);
        scratch = {reinterpret_cast<int*>(block.data() + b.pivot_scratch()),
                   block.data() + b.inversion_workspace(), static_cast<int>(b.spare_length())};
    }
};

void rate(benchmark::State& state, std::int32_t n) {
    const double flops = 2.0 * static_cast<double>(n) * n * n;
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

template <class Invert>
void run(benchmark::State& state, Invert invert) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<double> W = iteration_matrix(n);
    Lent lent(n);
    std::vector<double> inverse(W.size());
    std::int32_t status = 0;
    for (auto _ : state) {
        invert(n, W.data(), inverse.data(), lent.scratch, &status);
        benchmark::DoNotOptimize(inverse.data());
        benchmark::ClobberMemory();
    }
    if (status != kestrel::STATUS_OK) state.SkipWithError("inversion failed");
    rate(state, n);
}

void BM_Inverse(benchmark::State& state) { run(state, kestrel::stiff::invert_matrix); }
void BM_InversePrevious(benchmark::State& state) {
    run(state, kestrel::stiff::previous::invert_matrix);
}

void BM_InverseGeneral(benchmark::State& state) {
    run(state, [](std::int32_t n, const double* W, double* X, const InversionScratch& s,
                  std::int32_t* status) {
        for (std::int32_t i = 0; i < n * n; ++i) X[i] = W[i];
        *status = kestrel::stiff::gauss_jordan_inverse(n, X, s.pivots, s.workspace)
                      ? kestrel::STATUS_OK
                      : kestrel::STATUS_FAILURE;
    });
}

void BM_BlockedLeaf(benchmark::State& state) {
    const int leaf = static_cast<int>(state.range(1));
    run(state, [leaf](std::int32_t n, const double* W, double* X, const InversionScratch& s,
                      std::int32_t* status) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * n; ++i) X[i] = W[i];
        *status = kestrel::stiff::gauss_jordan_blocked(n, X, {s.pivots, s.workspace}, leaf)
                      ? kestrel::STATUS_OK
                      : kestrel::STATUS_FAILURE;
    });
}

void BM_InverseSmallPairs(benchmark::State& state) {
    run(state, [](std::int32_t n, const double* W, double* X, const InversionScratch&,
                  std::int32_t* status) {
        *status = kestrel::stiff::gauss_jordan_inverse_small(n, W, X, kestrel::stiff::SmallKernel::pairs)
                      ? kestrel::STATUS_OK
                      : kestrel::STATUS_FAILURE;
    });
    state.counters["quads"] = kestrel::stiff::fastest_small_kernel() == kestrel::stiff::SmallKernel::quads;
}

void BM_BlockedPairs(benchmark::State& state) {
    run(state, [](std::int32_t n, const double* W, double* X, const InversionScratch& s,
                  std::int32_t* status) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * n; ++i) X[i] = W[i];
        *status = kestrel::stiff::gauss_jordan_blocked(n, X, {s.pivots, s.workspace}, 4,
                                                       kestrel::stiff::LeafKernel::pairs)
                      ? kestrel::STATUS_OK
                      : kestrel::STATUS_FAILURE;
    });
    state.counters["quads"] =
        kestrel::stiff::blocked_inverse_leaf_kernel() == kestrel::stiff::LeafKernel::quads;
}

// The LU path on its own (the library takes it with many BLAS threads).
void BM_LuInverse(benchmark::State& state) {
    run(state, [](std::int32_t n, const double* W, double* X, const InversionScratch& s,
                  std::int32_t* status) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * n; ++i) X[i] = W[i];
        *status = kestrel::stiff::lu_inverse(n, X, reinterpret_cast<int*>(s.workspace),
                                             reinterpret_cast<double*>(s.pivots))
                      ? kestrel::STATUS_OK
                      : kestrel::STATUS_FAILURE;
    });
}

void BM_Dgemm(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<double> A(nn, 0.5), B(nn, 0.25), C(nn, 0.0);
    const double one = 1.0, zero = 0.0;
    for (auto _ : state) {
        dgemm_("N", "N", &n, &n, &n, &one, A.data(), &n, B.data(), &n, &zero, C.data(), &n, 1, 1);
        benchmark::DoNotOptimize(C.data());
    }
    rate(state, n);
}

// C := C + A B with C n x n/2, A n x n/2 and B n/2 x n/2: the shape of the
// blocked inverse's largest updates (its top level holds half its flops),
// rated by its own flops. Its rate against DGEMM's bounds what any
// inverse built of such updates can reach.
void BM_HalfUpdate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int half = n / 2;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<double> A(nn, 0.5), B(nn, 0.25), C(nn, 0.0);
    const double one = 1.0;
    for (auto _ : state) {
        dgemm_("N", "N", &n, &half, &half, &one, A.data(), &n, B.data(), &half, &one, C.data(), &n,
               1, 1);
        benchmark::DoNotOptimize(C.data());
    }
    const double flops = 2.0 * n * static_cast<double>(half) * half;
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void large(benchmark::internal::Benchmark* b) {
    for (int n : {64, 128, 256, 512, 1024, 2048}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void small(benchmark::internal::Benchmark* b) {
    for (int n : {2, 3, 4, 6, 8, 12, 16, 17, 24, 32, 48}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void fixed_sizes(benchmark::internal::Benchmark* b) {
    for (int n : {6, 8, 12, 16}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void leaves(benchmark::internal::Benchmark* b) {
    for (int n : {8, 12, 16, 24, 32, 48, 64, 128, 256, 512, 1024, 2048})
        for (int leaf : {2, 4, 8, 16}) b->Args({n, leaf});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_Inverse)->Apply(small)->Apply(large)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_InversePrevious)->Apply(small)->Apply(large)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_InverseGeneral)->Apply(small)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_InverseSmallPairs)->Apply(fixed_sizes)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_BlockedLeaf)->Apply(leaves)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_BlockedPairs)->Apply(large)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_LuInverse)->Apply(large)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_Dgemm)->Apply(large)->Apply(kestrel::bench::with_fastest);
BENCHMARK(BM_HalfUpdate)->Apply(large)->Apply(kestrel::bench::with_fastest);

} // namespace

BENCHMARK_MAIN();
