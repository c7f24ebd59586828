// Thin forwarders to the BLAS and LAPACK routines that the stiff solver
// uses. Scalars go in by value and the forwarder passes their addresses on,
// as Fortran wants; every increment is 1 and every position counts from 0.
// The explicit solver's explicit/blas.hpp has the same shape.
#pragma once

#include "../common/fortran_blas.hpp"

namespace kestrel::stiff::blas {

inline constexpr int unit = 1;

// y := x over n elements.
inline void copy(int n, const double* x, double* y) noexcept {
    KESTREL_F77(dcopy, DCOPY)(&n, x, &unit, y, &unit);
}

// x := alpha * x over n elements.
inline void scal(int n, double alpha, double* x) noexcept {
    KESTREL_F77(dscal, DSCAL)(&n, &alpha, x, &unit);
}

// y := y + alpha * x over n elements.
inline void axpy(int n, double alpha, const double* x, double* y) noexcept {
    KESTREL_F77(daxpy, DAXPY)(&n, &alpha, x, &unit, y, &unit);
}

// 0-based position of the first element of largest magnitude (n >= 1).
inline int iamax(int n, const double* x) noexcept {
    return KESTREL_F77(idamax, IDAMAX)(&n, x, &unit) - 1;
}

// y := A x for a packed column-major n x n matrix A; y is written, not read.
inline void gemv_n(int n, const double* a, const double* x, double* y) noexcept {
    constexpr char no_transpose = 'N';
    constexpr double one = 1.0;
    constexpr double zero = 0.0;
    KESTREL_F77(dgemv, DGEMV)(&no_transpose, &n, &n, &one, a, &n, x, &unit, &zero, y, &unit, 1);
}

// LU factorisation with partial pivoting of the packed n x n matrix a, in
// place; returns LAPACK's info (> 0: a zero pivot at that position).
inline int getrf(int n, double* a, int* pivots) noexcept {
    int info = 0;
    KESTREL_F77(dgetrf, DGETRF)(&n, &n, a, &n, pivots, &info);
    return info;
}

// Inverse from the LU factors in a, in place, with lwork >= n doubles of
// workspace (blocked once lwork reaches n times the block size).
inline int getri(int n, double* a, const int* pivots, double* workspace, int lwork) noexcept {
    int info = 0;
    KESTREL_F77(dgetri, DGETRI)(&n, a, &n, pivots, workspace, &lwork, &info);
    return info;
}

} // namespace kestrel::stiff::blas
