// Blocked Gauss-Jordan inversion in place for large n: the elimination runs
// over halves of the column range recursively, so nearly all of its work is
// updates of whole column ranges (DGEMMs, but for the small ones), and only
// the narrow panels at the bottom of the recursion are eliminated column by
// column.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::stiff {

// Scratch for one blocked inversion: `pivots` holds 2n ints (the pivot rows
// and a flag per column), `buffer` at least blocked_inverse_buffer(n) doubles.
// The stage scheme lends two stretches of n(n - 1) doubles each, enough for
// both from n = 3 on.
struct BlockedScratch {
    int* pivots;
    double* buffer;
};

// Doubles of `buffer` one inversion of size n needs: a copy of the pivot rows
// of the columns an update changes and the panel's pivot diagonal (at most
// n/2 by n/2, and n/2), and two columns for the final reordering.
constexpr std::size_t blocked_inverse_buffer(std::int32_t n) noexcept {
    const std::size_t un = static_cast<std::size_t>(n);
    const std::size_t half = (un + 1) / 2;
    return half * half + half > 2 * un ? half * half + half : 2 * un;
}

// In inverses up to n = blocked_inverse_own_updates_up_to, updates of at
// most blocked_inverse_own_update_products multiply-adds (n x rows x cols)
// run in the kernel's own loop, not in a DGEMM, so an inverse up to n = 64
// makes no BLAS call. OpenBLAS's threaded builds take a process-wide lock
// around their buffers in every DGEMM call their small-matrix path does not
// take (on Haswell-class kernels: every call), and hosts that integrate on
// many threads at once queued on it (measured: 15 threads integrating
// n = 20 to 128 ran 0.45 to 1.5 times as fast as one; with the own loop 7
// to 11 times). On one thread the loop is as fast as the Haswell-class
// kernels' DGEMM, and the AVX-512 kernels' small-matrix path 1.25 to 1.65
// times faster than it at n = 24 to 128; in larger inverses every update is
// a DGEMM, as each call's arithmetic outweighs the call (the own loop took
// 5 % longer at n = 512 with the AVX-512 kernels).
inline constexpr int blocked_inverse_own_updates_up_to = 128;
inline constexpr long blocked_inverse_own_update_products = 65536;

// The widest leaf panel.
inline constexpr int blocked_inverse_max_leaf = 16;

// Width of the narrowest panels, eliminated column by column, for size n
// (measured with the inversion benchmark, see BENCHMARKS.md).
int blocked_inverse_leaf(std::int32_t n) noexcept;

// How the narrowest panels are eliminated and the small updates made: two
// rows per operation (SSE2 on x86, or plain pairs of scalars), or four with
// AVX2. Both compute the same operations on the same values and give the
// same bits.
enum class LeafKernel { pairs, quads };

// quads where this build and this processor run AVX2 (x86 outside Windows),
// else pairs.
LeafKernel blocked_inverse_leaf_kernel() noexcept;

// a := a^-1 for the packed column-major n x n array a, with partial
// pivoting. Returns false at an exactly zero pivot (the same test as
// dgetrf's), leaving a with intermediate values. leaf: the panel width below
// which the recursion stops, clamped to [1, blocked_inverse_max_leaf];
// kernel: quads runs as pairs where the processor has no AVX2.
bool gauss_jordan_blocked(std::int32_t n, double* a, const BlockedScratch& scratch, int leaf,
                          LeafKernel kernel = blocked_inverse_leaf_kernel()) noexcept;

} // namespace kestrel::stiff
