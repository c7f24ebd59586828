// Gauss-Jordan inversion in place with partial pivoting: the kernel for small
// n, written once for a size known only at run time and for sizes fixed at
// compile time. Both forms run the same operations in the same order, so for
// every matrix they give the same bits; the fixed form only lets the compiler
// unroll the loops and keep the pivot bookkeeping in registers.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace kestrel::stiff {

// Sizes from 2 up to this one have a fixed-size kernel (see the inversion
// benchmark: above it the unrolled code stops paying for its size).
inline constexpr int fixed_inverse_limit = 16;

// One elimination step k of the Gauss-Jordan inverse, restricted to the
// columns [first, first + width) of the packed column-major matrix a with
// `rows` rows (rows == the full n: every row takes part). The pivot is the
// first element of largest magnitude in column k on or below the diagonal,
// the choice of an LU factorisation with partial pivoting, so the same
// matrices are rejected: an exactly zero pivot, reported by returning false.
// The row interchange is done on the given columns only; the caller applies
// it to the others. `factors` holds `rows` doubles. Rows = Size, a plain int
// or a std::integral_constant.
template <class Size>
inline bool gauss_jordan_step(Size rows, double* a, int k, int first, int width, int* pivots,
                              double* factors) noexcept {
    const int n = rows;
    const auto at = [a, n](int i, int j) -> double& { return a[i + j * n]; };
    int p = k;
    double largest = std::fabs(at(k, k));
    for (int i = k + 1; i < n; ++i) {
        const double candidate = std::fabs(at(i, k));
        if (candidate > largest) {
            largest = candidate;
            p = i;
        }
    }
    pivots[k] = p;
    if (at(p, k) == 0.0) {
        return false;
    }
    const int last = first + width;
    if (p != k) {
        for (int j = first; j < last; ++j) std::swap(at(k, j), at(p, j));
    }
    // Column k of the result is -factor / pivot off the diagonal and
    // 1 / pivot on it: start it from the identity column, then let the
    // update below form it.
    const double inverse_pivot = 1.0 / at(k, k);
    double* const column_k = a + k * n;
    for (int i = 0; i < n; ++i) {
        factors[i] = column_k[i];
        column_k[i] = 0.0;
    }
    factors[k] = 0.0;
    column_k[k] = 1.0;
    for (int j = first; j < last; ++j) {
        double* const column = a + j * n;
        const double akj = column[k] * inverse_pivot;
        column[k] = akj;
        for (int i = 0; i < n; ++i) column[i] -= factors[i] * akj;
    }
    return true;
}

// Undoes the row interchanges pivots[0, n) as column interchanges, last
// first: afterwards the n x n array holds the inverse of the matrix it held
// before the elimination.
template <class Size>
inline void undo_interchanges(Size size, double* a, const int* pivots) noexcept {
    const int n = size;
    for (int k = n - 1; k >= 0; --k) {
        const int p = pivots[k];
        if (p != k) {
            double* const ck = a + k * n;
            double* const cp = a + p * n;
            for (int i = 0; i < n; ++i) std::swap(ck[i], cp[i]);
        }
    }
}

// a := a^-1 for the packed column-major n x n array a. Returns false at an
// exactly zero pivot, leaving a with intermediate values. pivots: n ints;
// factors: n doubles.
template <class Size>
inline bool gauss_jordan_inverse(Size size, double* a, int* pivots, double* factors) noexcept {
    const int n = size;
    for (int k = 0; k < n; ++k) {
        if (!gauss_jordan_step(size, a, k, 0, n, pivots, factors)) {
            return false;
        }
    }
    undo_interchanges(size, a, pivots);
    return true;
}

// inverse := matrix^-1 with n fixed at compile time; the pivots and factors
// live in this frame. Bit for bit the result of gauss_jordan_inverse(n, ...)
// on a copy of matrix.
template <int n>
inline bool gauss_jordan_inverse_fixed(const double* matrix, double* inverse) noexcept {
    for (int i = 0; i < n * n; ++i) inverse[i] = matrix[i];
    int pivots[n];
    double factors[n];
    return gauss_jordan_inverse(std::integral_constant<int, n>{}, inverse, pivots, factors);
}

// The fixed-size kernel for 2 <= n <= fixed_inverse_limit; any other n is a
// caller's error and returns false.
bool gauss_jordan_inverse_small(std::int32_t n, const double* matrix, double* inverse) noexcept;

} // namespace kestrel::stiff
