#include "invert_blocked.hpp"

#include <cmath>
#include <cstring>
#include <utility>
#include "avx2_kernels.hpp"
#ifdef KESTREL_AVX2_KERNELS
#include <immintrin.h>
#endif

#include "blas.hpp"
#include "invert_small.hpp"

namespace kestrel::stiff {

namespace {

// Algorithmic constants (measured with the inversion benchmark, one thread):
// - an update fetches the column it gathers from next but one ahead while it
//   gathers from the current one, a line every few elements, as the gather
//   reads them in no order the hardware could follow. Whole columns fetched
//   at once ahead of each gather left the top-level gathers at about a third
//   of the streaming rate; spread out, two columns ahead, they ran twice as
//   fast;
// - an update whose columns hold at most cached_update_doubles doubles finds
//   them in cache (the elimination below it has just written them) and
//   fetches nothing.
inline constexpr int fetch_distance = 2;
inline constexpr long cached_update_doubles = 32768; // 256 KiB

// c(n x cols) += p(n x rows) b(rows x cols), column-major with leading
// dimensions n, n and rows, V a DoublePair or a DoubleQuad: C columns at a
// time, two vectors of rows each, the sums over k in registers. Every
// element is c + p_0 b_0 + p_1 b_1 + ... in that order, a multiply and an
// addition each (never contracted), so both vector widths and the scalar
// rows at the end give the same bits.
template <class V, int C>
inline void update_columns(int n, int rows, const double* p, const double* b, double* c) noexcept {
    constexpr int L = lanes<V>;
    const auto at = [n](auto* base, int column, int row) {
        return base + static_cast<std::ptrdiff_t>(column) * n + row;
    };
    int i = 0;
    for (; i + 2 * L <= n; i += 2 * L) {
        V x[C][2];
        for (int j = 0; j < C; ++j) {
            load_rows(x[j][0], at(c, j, i));
            load_rows(x[j][1], at(c, j, i + L));
        }
        for (int k = 0; k < rows; ++k) {
            V p0, p1;
            load_rows(p0, at(p, k, i));
            load_rows(p1, at(p, k, i + L));
            for (int j = 0; j < C; ++j) {
                const double bk = b[j * rows + k];
                x[j][0] += p0 * bk;
                x[j][1] += p1 * bk;
            }
        }
        for (int j = 0; j < C; ++j) {
            store_rows(at(c, j, i), x[j][0]);
            store_rows(at(c, j, i + L), x[j][1]);
        }
    }
    for (; i < n; ++i) {
        for (int j = 0; j < C; ++j) {
            double x = *at(c, j, i);
            for (int k = 0; k < rows; ++k) x += *at(p, k, i) * b[j * rows + k];
            *at(c, j, i) = x;
        }
    }
}

template <class V>
inline void own_update(int n, int cols, int rows, const double* p, const double* b, double* c) noexcept {
    int j = 0;
    for (; j + 4 <= cols; j += 4) {
        update_columns<V, 4>(n, rows, p, b + static_cast<std::ptrdiff_t>(j) * rows,
                             c + static_cast<std::ptrdiff_t>(j) * n);
    }
    for (; j < cols; ++j) {
        update_columns<V, 1>(n, rows, p, b + static_cast<std::ptrdiff_t>(j) * rows,
                             c + static_cast<std::ptrdiff_t>(j) * n);
    }
}

// One step of the elimination on a narrow panel: for the W columns c (c[S]
// the pivot column, its pivot row already chosen) every row i becomes
// c[j][i] - c[S][i] * scaled[j] in the other columns and
// 0 - c[S][i] * inverse_pivot in column S. W and S are constants, so the
// loops unroll without a branch on the column; the pointers are copied into
// the function's own array, where no store through memcpy can reach them
// (else they are reloaded at every row).
template <int W, int S>
inline void leaf_pass_pairs(int n, double* const* columns, const double* scaled,
                            double inverse_pivot) noexcept {
    double* c[W];
    for (int j = 0; j < W; ++j) c[j] = columns[j];
    double s[W];
    for (int j = 0; j < W; ++j) s[j] = scaled[j];
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const DoublePair f = load_pair(c[S] + i);
        for (int j = 0; j < W; ++j) {
            if (j != S) store_pair(c[j] + i, load_pair(c[j] + i) - f * s[j]);
        }
        store_pair(c[S] + i, 0.0 - f * inverse_pivot);
    }
    for (; i < n; ++i) {
        const double f = c[S][i];
        for (int j = 0; j < W; ++j) {
            if (j != S) c[j][i] -= f * s[j];
        }
        c[S][i] = 0.0 - f * inverse_pivot;
    }
}

#ifdef KESTREL_AVX2_KERNELS
// The same pass four rows at a time with AVX2 where the processor has it:
// each lane computes exactly what leaf_pass_pairs computes (a multiply and a
// subtraction, never contracted), so both give the same bits. Not on
// Windows, where gcc spills 32-byte vectors to a stack it does not align.
#define KESTREL_LEAF_QUADS 1
using DoubleQuad = double __attribute__((vector_size(32)));

template <int W, int S>
__attribute__((target("avx2"))) void leaf_pass_quads(int n, double* const* columns,
                                                     const double* scaled,
                                                     double inverse_pivot) noexcept {
    double* c[W];
    for (int j = 0; j < W; ++j) c[j] = columns[j];
    DoubleQuad s[W];
    for (int j = 0; j < W; ++j) s[j] = DoubleQuad{scaled[j], scaled[j], scaled[j], scaled[j]};
    const DoubleQuad q = {inverse_pivot, inverse_pivot, inverse_pivot, inverse_pivot};
    const DoubleQuad zero = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        DoubleQuad f;
        std::memcpy(&f, c[S] + i, sizeof f);
#pragma GCC unroll 16
        for (int j = 0; j < W; ++j) {
            if (j == S) continue;
            DoubleQuad v;
            std::memcpy(&v, c[j] + i, sizeof v);
            v = v - f * s[j];
            std::memcpy(c[j] + i, &v, sizeof v);
        }
        const DoubleQuad r = zero - f * q;
        std::memcpy(c[S] + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        const double f = c[S][i];
#pragma GCC unroll 16
        for (int j = 0; j < W; ++j) {
            if (j != S) c[j][i] -= f * scaled[j];
        }
        c[S][i] = 0.0 - f * inverse_pivot;
    }
}

// The update with AVX2, four rows per operation.
__attribute__((target("avx2"), flatten)) void own_update_quads(int n, int cols, int rows, const double* p,
                                                                const double* b, double* c) noexcept {
    own_update<DoubleQuad>(n, cols, rows, p, b, c);
}

// first_largest over the rows rows[k, n) of column c, four positions at a
// time through AVX2 gathers: each lane keeps the first strictly larger
// magnitude of its positions (a NaN compares false, so it is never taken),
// and of the lanes' choices the largest wins, the earliest position among
// equals; a NaN at k keeps k. So the choice is first_largest's.
__attribute__((target("avx2"))) int first_largest_gathered(int n, int k, const double* c,
                                                          const int* rows) noexcept {
    if (std::isnan(c[rows[k]])) return k;
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d best = _mm256_set1_pd(-1.0);
    __m256d at = _mm256_set1_pd(-1.0);
    __m256d here = _mm256_setr_pd(k, k + 1, k + 2, k + 3);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int i = k;
    for (; i + 4 <= n; i += 4) {
        const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + i));
        // (The masked form: the plain one starts from an undefined vector,
        // which gcc 12 reports as maybe uninitialised.)
        const __m256d v = _mm256_and_pd(_mm256_mask_i32gather_pd(zero, c, index, all, 8), magnitude);
        const __m256d larger = _mm256_cmp_pd(v, best, _CMP_GT_OQ);
        best = _mm256_blendv_pd(best, v, larger);
        at = _mm256_blendv_pd(at, here, larger);
        here = _mm256_add_pd(here, four);
    }
    double lane_best[4], lane_at[4];
    _mm256_storeu_pd(lane_best, best);
    _mm256_storeu_pd(lane_at, at);
    double largest = -1.0;
    int chosen = k;
    for (int lane = 0; lane < 4; ++lane) {
        if (lane_at[lane] < 0.0) continue; // no position in this lane
        const int position = static_cast<int>(lane_at[lane]);
        if (lane_best[lane] > largest || (lane_best[lane] == largest && position < chosen)) {
            largest = lane_best[lane];
            chosen = position;
        }
    }
    for (; i < n; ++i) {
        const double candidate = std::fabs(c[rows[i]]);
        if (candidate > largest) {
            largest = candidate;
            chosen = i;
        }
    }
    return chosen;
}
#endif

// Gauss-Jordan elimination of the n x n array a (column-major, leading
// dimension n) with partial pivoting, over column ranges split in halves.
//
// Rows are never moved: order[k] is the row that holds the pivot of column
// k, and order[k, n) the rows not yet used, in the order an elimination
// that does swap rows would hold them (the interchanges are made on this
// index array only), so the pivots are the same as with physical
// interchanges. Eliminating with the pivots of a panel of columns [k0, k1)
// turns every other column c into c + P (the pivot rows of c) with P the
// eliminated panel, its pivot block less the identity: one matrix product
// updates all columns outside a panel at once.
struct Elimination {
    int n;
    double* a;
    int* order;
    double* buffer;
    int leaf;
    LeafKernel kernel;

    double* column(int j) const noexcept { return a + static_cast<std::ptrdiff_t>(j) * n; }

    // Columns [c0, c1) eliminated with the pivots of the panel [k0, k1): one
    // product adds panel x (their pivot rows), a DGEMM unless it is small in
    // a small inverse (blocked_inverse_own_update_products). The panel holds
    // the negated multipliers and, in its pivot rows, the inverse of its
    // pivot block, which the pivot rows of the columns must receive in place
    // of their values: for the product the panel's pivot block has 1 taken
    // off its diagonal (and put back exactly afterwards), so that the old
    // values cancel. The pivot rows are copied into the buffer first, since
    // the product writes where they are.
    void update(int k0, int k1, int c0, int c1) const noexcept {
        const int rows = k1 - k0;
        const int cols = c1 - c0;
        if (rows == 0 || cols == 0) return;
        const int* const pivot_rows = order + k0;
        // The pivot rows lie anywhere in a column: a column fetch_distance
        // ahead is fetched while the current one is gathered, spread over the
        // gather, unless the columns are still in cache.
        const bool fetch = static_cast<long>(cols) * n > cached_update_doubles;
        const int lines = (n + 7) / 8; // of 64 bytes
        for (int j = 0; j < cols; ++j) {
            const double* const c = column(c0 + j);
            double* const b = buffer + static_cast<std::ptrdiff_t>(j) * rows;
            if (!fetch) {
                for (int i = 0; i < rows; ++i) b[i] = c[pivot_rows[i]];
                continue;
            }
            const double* const ahead = column(c0 + (j + fetch_distance < cols ? j + fetch_distance : cols - 1));
            int line = 0, owed = 0;
            for (int i = 0; i < rows; ++i) {
                b[i] = c[pivot_rows[i]];
                for (owed += lines; owed >= rows; owed -= rows) __builtin_prefetch(ahead + 8 * line++);
            }
        }
        double* const diagonal = buffer + static_cast<std::ptrdiff_t>(rows) * cols;
        for (int i = 0; i < rows; ++i) {
            double& d = column(k0 + i)[pivot_rows[i]];
            diagonal[i] = d;
            d -= 1.0;
        }
        if (n <= blocked_inverse_own_updates_up_to &&
            static_cast<long>(n) * rows * cols <= blocked_inverse_own_update_products) {
#ifdef KESTREL_LEAF_QUADS
            if (kernel == LeafKernel::quads) {
                own_update_quads(n, cols, rows, column(k0), buffer, column(c0));
            } else
#endif
            {
                own_update<DoublePair>(n, cols, rows, column(k0), buffer, column(c0));
            }
        } else {
            blas::gemm_update(n, cols, rows, column(k0), n, buffer, rows, column(c0), n);
        }
        for (int i = 0; i < rows; ++i) column(k0 + i)[pivot_rows[i]] = diagonal[i];
    }

    // Picks the pivot of column k among the rows order[k, n): the first of
    // largest magnitude. Returns its row, or -1 when it is zero.
    int choose_pivot(int k, const double* ck) const noexcept {
        const int* const rows = order;
#ifdef KESTREL_LEAF_QUADS
        const int chosen = kernel == LeafKernel::quads
                               ? first_largest_gathered(n, k, ck, rows)
                               : first_largest(n, k, [ck, rows](int i) { return std::fabs(ck[rows[i]]); });
#else
        const int chosen = first_largest(n, k, [ck, rows](int i) { return std::fabs(ck[rows[i]]); });
#endif
        std::swap(order[k], order[chosen]);
        const int r = order[k];
        return ck[r] == 0.0 ? -1 : r;
    }

    // Step S of a leaf of W columns c from k0: the pivot of column k0 + S,
    // then one pass over the rows with the pivot row's values in registers.
    template <int W, int S>
    bool leaf_step(double* const (&c)[W], int k0) const noexcept {
        double* const ck = c[S];
        const int r = choose_pivot(k0 + S, ck);
        if (r < 0) return false;
        // The pivot row scaled by 1 / pivot; column k of the result is
        // -multiplier / pivot, and 1 / pivot in the pivot row.
        const double inverse_pivot = 1.0 / ck[r];
        double scaled[W];
        for (int j = 0; j < W; ++j) scaled[j] = c[j][r] * inverse_pivot;
#ifdef KESTREL_LEAF_QUADS
        if (kernel == LeafKernel::quads) {
            leaf_pass_quads<W, S>(n, c, scaled, inverse_pivot);
        } else
#endif
        {
            leaf_pass_pairs<W, S>(n, c, scaled, inverse_pivot);
        }
        for (int j = 0; j < W; ++j) c[j][r] = scaled[j];
        ck[r] = inverse_pivot;
        return true;
    }

    template <int W>
    bool eliminate_fixed(int k0) const noexcept {
        double* c[W];
        for (int j = 0; j < W; ++j) c[j] = column(k0 + j);
        bool ok = true;
        unrolled<W>([&](auto s) {
            if (ok) ok = leaf_step<W, s>(c, k0);
        });
        return ok;
    }

    // Panels of any other width (the last, narrower one), column by column,
    // each step one pass over the panel's rows.
    bool eliminate_narrow(int k0, int width) const noexcept {
        double* c[blocked_inverse_max_leaf];
        for (int j = 0; j < width; ++j) c[j] = column(k0 + j);
        for (int s = 0; s < width; ++s) {
            double* const ck = c[s];
            const int r = choose_pivot(k0 + s, ck);
            if (r < 0) return false;
            const double inverse_pivot = 1.0 / ck[r];
            double scaled[blocked_inverse_max_leaf];
            for (int j = 0; j < width; ++j) scaled[j] = c[j][r] * inverse_pivot;
            for (int i = 0; i < n; ++i) {
                const double f = ck[i];
                for (int j = 0; j < width; ++j) {
                    if (j != s) c[j][i] -= f * scaled[j];
                }
                ck[i] = 0.0 - f * inverse_pivot;
            }
            for (int j = 0; j < width; ++j) c[j][r] = scaled[j];
            ck[r] = inverse_pivot;
        }
        return true;
    }

    bool eliminate_leaf(int k0, int k1) const noexcept {
        switch (k1 - k0) {
        case 2: return eliminate_fixed<2>(k0);
        case 4: return eliminate_fixed<4>(k0);
        case 8: return eliminate_fixed<8>(k0);
        case 16: return eliminate_fixed<16>(k0);
        default: return eliminate_narrow(k0, k1 - k0);
        }
    }

    // Eliminates with the pivots of columns [k0, k1), applying the
    // elimination to those columns only.
    bool eliminate(int k0, int k1) const noexcept {
        const int width = k1 - k0;
        if (width <= leaf) return eliminate_leaf(k0, k1);
        // Split at a multiple of the leaf width near the middle, so the
        // panels at the bottom are full leaves.
        const int half = (width / 2 + leaf - 1) / leaf * leaf;
        const int mid = k0 + half;
        if (!eliminate(k0, mid)) return false;
        update(k0, mid, mid, k1);
        if (!eliminate(mid, k1)) return false;
        update(mid, k1, k0, mid);
        return true;
    }

    // The elimination leaves E with a^-1 = P E P, where (P E)[k, :] =
    // E[order[k], :]: column l of E, its rows gathered through order, is
    // column order[l] of the inverse. Each column is moved once, following
    // the cycles of that column map, through two columns of the buffer.
    void permute() const noexcept {
        int* const done = order + n; // n flags after the n row indices
        for (int l = 0; l < n; ++l) done[l] = 0;
        double* carried = buffer;
        double* spare = buffer + n;
        // The gathers read a column in no predictable order: the column the
        // cycle reaches next is fetched while one is gathered, a line every
        // eight elements (as in the updates; fetched whole just before,
        // the permutation took twice as long).
        const auto gather = [this](const double* from, double* to, const double* ahead) {
            int i = 0;
            for (; i + 8 <= n; i += 8) {
                __builtin_prefetch(ahead + i);
                for (int m = i; m < i + 8; ++m) to[m] = from[order[m]];
            }
            for (; i < n; ++i) to[i] = from[order[i]];
        };
        // The columns are put back pair by pair rather than by memcpy: at
        // n = 512 (columns of 4 KiB, which glibc copies with string
        // instructions) memcpy took 9 % of the inverse's time on the
        // benchmark machine, this loop about 1 %.
        const auto put = [this](double* to, const double* from) {
            int i = 0;
            for (; i + 2 <= n; i += 2) store_pair(to + i, load_pair(from + i));
            if (i < n) to[i] = from[i];
        };
        for (int start = 0; start < n; ++start) {
            if (done[start]) continue;
            gather(column(start), carried, column(order[start]));
            int l = start;
            for (;;) {
                done[l] = 1;
                const int target = order[l];
                if (target == start) {
                    put(column(target), carried);
                    break;
                }
                gather(column(target), spare, column(order[target]));
                put(column(target), carried);
                std::swap(carried, spare);
                l = target;
            }
        }
    }
};

} // namespace

int blocked_inverse_leaf(std::int32_t /*n*/) noexcept {
    // Measured from n = 17 to 2048 (BENCHMARKS.md, "Leaf width"): 4 is the
    // best width or close to it at every n on a quiet machine, one thread; 2
    // leaves more tiny DGEMMs, 8 and 16 more column-by-column work.
    return 4;
}

LeafKernel blocked_inverse_leaf_kernel() noexcept {
#ifdef KESTREL_LEAF_QUADS
    if (avx2_kernels_usable()) return LeafKernel::quads;
#endif
    return LeafKernel::pairs;
}

bool gauss_jordan_blocked(std::int32_t n, double* a, const BlockedScratch& scratch, int leaf,
                          LeafKernel kernel) noexcept {
    if (kernel == LeafKernel::quads && blocked_inverse_leaf_kernel() != LeafKernel::quads) {
        kernel = LeafKernel::pairs;
    }
    const Elimination e{n, a, scratch.pivots, scratch.buffer,
                        leaf < 1 ? 1 : leaf > blocked_inverse_max_leaf ? blocked_inverse_max_leaf : leaf,
                        kernel};
    for (int i = 0; i < n; ++i) e.order[i] = i;
    if (!e.eliminate(0, n)) return false;
    e.permute();
    return true;
}

} // namespace kestrel::stiff
