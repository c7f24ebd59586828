// Gauss-Jordan inversion in place with partial pivoting for small n: the
// general kernel (size known at run time), its instantiations for sizes
// fixed at compile time, and for the smallest sizes a form with every index
// a constant. All run the same operations on the same values, so for every
// matrix they give the same bits; the fixed forms only let the compiler
// unroll the loops and keep the data in registers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kestrel::stiff {

// Sizes from 2 up to this one have a fixed-size kernel (see the inversion
// benchmark: from 17 on the blocked kernel is as fast).
inline constexpr int fixed_inverse_limit = 16;

// Two doubles as one vector of the target's SIMD registers (or a pair of
// scalars where there are none), loaded and stored without alignment. Each
// lane is computed exactly as a scalar would be.
using DoublePair = double __attribute__((vector_size(16)));
inline DoublePair load_pair(const double* p) noexcept {
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_pair(double* p, DoublePair v) noexcept { std::memcpy(p, &v, sizeof v); }

// Four doubles, for code compiled for AVX2 only (see invert_small.cpp); any
// other code uses them only by reference.
using DoubleQuad = double __attribute__((vector_size(32)));

// The kernel's vector of V lanes, V a DoublePair or a DoubleQuad: the rows
// [i, i + lanes) of a column at a time, loaded and stored without alignment.
// Passed by reference only, so that no function's interface depends on the
// target's vector registers.
template <class V>
inline constexpr int lanes = sizeof(V) / sizeof(double);
template <class V>
inline void load_rows(V& v, const double* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
inline void store_rows(double* p, const V& v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// The partial-pivoting choice among positions [k, n): the first position of
// largest magnitude, magnitude(i) giving |value| at position i. As a single
// pass "largest = |first|; take each later one strictly larger" decides it,
// NaNs included: a NaN at k keeps k, a NaN elsewhere is never taken. Four
// interleaved passes, so that each comparison waits only for the one four
// positions before it, then the first of the largest of the four.
template <class Size, class Magnitude>
inline int first_largest(Size size, int k, Magnitude magnitude) noexcept {
    const int n = size;
    if (std::isnan(magnitude(k))) return k;
    int best[4] = {-1, -1, -1, -1};
    double largest[4] = {-1.0, -1.0, -1.0, -1.0};
    int i = k;
    for (; i + 4 <= n; i += 4) {
        for (int c = 0; c < 4; ++c) {
            const double candidate = magnitude(i + c);
            if (candidate > largest[c]) {
                largest[c] = candidate;
                best[c] = i + c;
            }
        }
    }
    for (; i < n; ++i) {
        const double candidate = magnitude(i);
        if (candidate > largest[0]) {
            largest[0] = candidate;
            best[0] = i;
        }
    }
    int chosen = 0;
    for (int c = 1; c < 4; ++c) {
        if (largest[c] > largest[chosen] || (largest[c] == largest[chosen] && best[c] < best[chosen])) {
            chosen = c;
        }
    }
    return best[chosen];
}

// row(i, v) for the rows [0, n) of a column, V's lanes at a time and the
// rows left over two at a time, then one: each row is computed by the same
// operations whichever width reaches it.
template <class V, class Size, class Rows, class PairRows, class Row>
inline void for_rows(Size size, Rows rows, PairRows pair_rows, Row row) noexcept {
    const int n = size;
    int i = 0;
    for (; i + lanes<V> <= n; i += lanes<V>) rows(i);
    if constexpr (lanes<V> > 2) {
        for (; i + 2 <= n; i += 2) pair_rows(i);
    }
    if (i < n) row(i);
}

// column[i] -= factors[i] * s for i in [0, n).
template <class V, class Size>
inline void subtract_multiple(Size size, double* column, const double* factors, double s) noexcept {
    for_rows<V>(
        size,
        [=](int i) {
            V c, f;
            load_rows(c, column + i);
            load_rows(f, factors + i);
            c -= f * s;
            store_rows(column + i, c);
        },
        [=](int i) { store_pair(column + i, load_pair(column + i) - load_pair(factors + i) * s); },
        [=](int i) { column[i] -= factors[i] * s; });
}

// v with position `row` (of the rows [i, i + lanes) it holds) replaced by x.
template <class V>
inline void replace_row(V& v, int i, int row, double x) noexcept {
    for (int l = 0; l < lanes<V>; ++l) {
        if (i + l == row) v[l] = x;
    }
}

// One elimination step k of the Gauss-Jordan inverse of the packed
// column-major n x n array a: the interchange of rows k and p, then the
// elimination with the pivot a(k, k). The pivot is the first element of
// largest magnitude in column k on or below the diagonal, the choice of an
// LU factorisation with partial pivoting, so the same matrices are
// rejected: an exactly zero pivot, reported by returning false. `factors`
// holds n doubles. Size: a plain int or a std::integral_constant; V: the
// vector the columns are worked in (every width gives the same bits).
//
// After the interchange, column k of the result is 0 - factor / pivot off
// the diagonal and 1 / pivot - 0 / pivot on it, with the factors the rest
// of column k; every other column j becomes column - factors * akj with
// akj = a(k, j) / pivot, its row k akj - 0 * akj (row k's factor is 0).
// The narrow stores of the interchange all come first, the wide loads of
// the update after them: a wide load just after a narrow store to the same
// place stalls until the store has left the core.
template <class V, class Size>
inline bool gauss_jordan_step(Size size, double* a, int k, int* pivots, double* factors) noexcept {
    const int n = size;
    double* const column_k = a + k * n;
    const int p = first_largest(size, k, [column_k](int i) { return std::fabs(column_k[i]); });
    pivots[k] = p;
    if (column_k[p] == 0.0) {
        return false;
    }
    const double inverse_pivot = 1.0 / column_k[p];
    // Factors: column k after the interchange, with row k's set to 0, built
    // in registers a vector at a time (narrow stores into them would stall
    // the wide loads of the update).
    {
        const double moved = column_k[k];
        for_rows<V>(
            size,
            [=](int i) {
                V f;
                load_rows(f, column_k + i);
                replace_row(f, i, p, moved);
                replace_row(f, i, k, 0.0);
                store_rows(factors + i, f);
            },
            [=](int i) {
                DoublePair f = load_pair(column_k + i);
                replace_row(f, i, p, moved);
                replace_row(f, i, k, 0.0);
                store_pair(factors + i, f);
            },
            [=](int i) { factors[i] = i == k ? 0.0 : i == p ? moved : column_k[i]; });
    }
    for (int j = 0; j < n; ++j) {
        if (j == k) continue;
        double* const column = a + j * n;
        const double akj = column[p] * inverse_pivot;
        column[p] = column[k];
        column[k] = akj;
    }
    for (int j = 0; j < n; ++j) {
        if (j == k) continue;
        double* const column = a + j * n;
        subtract_multiple<V>(size, column, factors, column[k]);
    }
    for_rows<V>(
        size,
        [=](int i) {
            V f;
            load_rows(f, factors + i);
            const V c = 0.0 - f * inverse_pivot;
            store_rows(column_k + i, c);
        },
        [=](int i) { store_pair(column_k + i, 0.0 - load_pair(factors + i) * inverse_pivot); },
        [=](int i) { column_k[i] = 0.0 - factors[i] * inverse_pivot; });
    column_k[k] = inverse_pivot - factors[k] * inverse_pivot;
    return true;
}

// Undoes the row interchanges pivots[0, n) as column interchanges, last
// first: afterwards the n x n array holds the inverse of the matrix it held
// before the elimination.
template <class V, class Size>
inline void undo_interchanges(Size size, double* a, const int* pivots) noexcept {
    const int n = size;
    for (int k = n - 1; k >= 0; --k) {
        const int p = pivots[k];
        if (p != k) {
            double* const ck = a + k * n;
            double* const cp = a + p * n;
            for_rows<V>(
                size,
                [=](int i) {
                    V x, y;
                    load_rows(x, ck + i);
                    load_rows(y, cp + i);
                    store_rows(ck + i, y);
                    store_rows(cp + i, x);
                },
                [=](int i) {
                    const DoublePair x = load_pair(ck + i);
                    store_pair(ck + i, load_pair(cp + i));
                    store_pair(cp + i, x);
                },
                [=](int i) { std::swap(ck[i], cp[i]); });
        }
    }
}

// a := a^-1 for the packed column-major n x n array a. Returns false at an
// exactly zero pivot, leaving a with intermediate values. pivots: n ints;
// factors: n doubles.
template <class Size, class V = DoublePair>
inline bool gauss_jordan_inverse(Size size, double* a, int* pivots, double* factors) noexcept {
    const int n = size;
    for (int k = 0; k < n; ++k) {
        if (!gauss_jordan_step<V>(size, a, k, pivots, factors)) {
            return false;
        }
    }
    undo_interchanges<V>(size, a, pivots);
    return true;
}

// inverse := matrix^-1 with n fixed at compile time; the pivots and factors
// live in this frame. Bit for bit the result of gauss_jordan_inverse(n, ...)
// on a copy of matrix, whichever V.
template <int n, class V = DoublePair>
inline bool gauss_jordan_inverse_fixed(const double* matrix, double* inverse) noexcept {
    for (int i = 0; i < n * n; ++i) inverse[i] = matrix[i];
    int pivots[n];
    double factors[n];
    return gauss_jordan_inverse<std::integral_constant<int, n>, V>(std::integral_constant<int, n>{},
                                                                    inverse, pivots, factors);
}

// f(std::integral_constant<int, i>) for i = 0 ... N - 1, unrolled.
template <class F, int... I>
inline void for_each_constant(F&& f, std::integer_sequence<int, I...>) noexcept {
    (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
inline void unrolled(F&& f) noexcept {
    for_each_constant(f, std::make_integer_sequence<int, N>{});
}

// The same elimination for the smallest sizes with every index a
// compile-time constant, so the matrix stays in registers: the row and
// column interchanges are selects between values instead of swaps in
// memory at a computed place. The arithmetic is gauss_jordan_step's, value
// for value (row k of column j: akj - 0 * akj; column k: 0 - factor / pivot
// and 1 / pivot - 0 / pivot), and the pivot search is the single pass whose
// choice first_largest reproduces, so the bits are the general kernel's.
template <int n>
inline bool gauss_jordan_inverse_registers(const double* matrix, double* inverse) noexcept {
    double m[n][n]; // m[j][i]: row i of column j
    unrolled<n>([&](auto j) { unrolled<n>([&](auto i) { m[j][i] = matrix[i + j * n]; }); });
    int pivots[n];
    bool found = true;
    unrolled<n>([&](auto step) {
        constexpr int k = step;
        if (!found) return;
        int p = k;
        double largest = std::fabs(m[k][k]);
        unrolled<n>([&](auto i) {
            if constexpr (i > k) {
                const double candidate = std::fabs(m[k][i]);
                if (candidate > largest) {
                    largest = candidate;
                    p = i;
                }
            }
        });
        pivots[k] = p;
        unrolled<n>([&](auto i) {
            if constexpr (i > k) {
                const bool interchange = p == i;
                unrolled<n>([&](auto j) {
                    const double row_k = m[j][k], row_i = m[j][i];
                    m[j][k] = interchange ? row_i : row_k;
                    m[j][i] = interchange ? row_k : row_i;
                });
            }
        });
        if (m[k][k] == 0.0) {
            found = false;
            return;
        }
        const double inverse_pivot = 1.0 / m[k][k];
        double factors[n];
        unrolled<n>([&](auto i) {
            factors[i] = i == k ? 0.0 : m[k][i];
            m[k][i] = 0.0;
        });
        m[k][k] = 1.0;
        unrolled<n>([&](auto j) {
            const double akj = m[j][k] * inverse_pivot;
            m[j][k] = akj;
            unrolled<n>([&](auto i) { m[j][i] -= factors[i] * akj; });
        });
    });
    if (!found) return false;
    unrolled<n>([&](auto step) {
        constexpr int k = n - 1 - step;
        unrolled<n>([&](auto l) {
            if constexpr (l > k) {
                const bool interchange = pivots[k] == l;
                unrolled<n>([&](auto i) {
                    const double column_k = m[k][i], column_l = m[l][i];
                    m[k][i] = interchange ? column_l : column_k;
                    m[l][i] = interchange ? column_k : column_l;
                });
            }
        });
    });
    unrolled<n>([&](auto j) { unrolled<n>([&](auto i) { inverse[i + j * n] = m[j][i]; }); });
    return true;
}

// Up to this size the register kernel is the faster one.
inline constexpr int register_inverse_limit = 4;

// The vectors the fixed-size kernels for n > register_inverse_limit work in:
// pairs everywhere, or quads with AVX2 (see invert_small.cpp). Both give the
// same bits.
enum class SmallKernel { pairs, quads };

// quads where this build and this processor run AVX2, else pairs.
SmallKernel fastest_small_kernel() noexcept;

// The fixed-size kernel for 2 <= n <= fixed_inverse_limit; any other n is a
// caller's error and returns false. kernel: quads runs as pairs where the
// processor has no AVX2.
bool gauss_jordan_inverse_small(std::int32_t n, const double* matrix, double* inverse,
                                SmallKernel kernel = fastest_small_kernel()) noexcept;

} // namespace kestrel::stiff
