// Thin forwarders to the BLAS and LAPACK routines that the stiff solver
// uses. Scalars go in by value and the forwarder passes their addresses on,
// as Fortran wants; every increment is 1 and every position counts from 0.
// The explicit solver's explicit/blas.hpp has the same shape.
#pragma once

#include "../common/fortran_blas.hpp"

// OpenBLAS's own query of its thread count, an extension outside the BLAS
// interface: declared weak, so it is null with any other BLAS (on ELF; other
// platforms never ask).
#if defined(__ELF__)
extern "C" int openblas_get_num_threads(void) __attribute__((weak));
#endif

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

// C := C + A B with A m x k, B k x n and C m x n, column-major with the
// given leading dimensions.
inline void gemm_update(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                        double* c, int ldc) noexcept {
    constexpr char no_transpose = 'N';
    constexpr double one = 1.0;
    KESTREL_F77(dgemm, DGEMM)(&no_transpose, &no_transpose, &m, &n, &k, &one, a, &lda, b, &ldb,
                              &one, c, &ldc, 1, 1);
}

// LU factorisation with partial pivoting of the packed n x n matrix a, in
// place; returns LAPACK's info (> 0: a zero pivot at that position).
inline int getrf(int n, double* a, int* pivots) noexcept {
    int info = 0;
    KESTREL_F77(dgetrf, DGETRF)(&n, &n, a, &n, pivots, &info);
    return info;
}

// Inverse of the upper triangle of the packed n x n matrix a, in place (the
// strict lower triangle is not touched); returns LAPACK's info.
inline int trtri_upper(int n, double* a) noexcept {
    constexpr char upper = 'U';
    constexpr char non_unit = 'N';
    int info = 0;
    KESTREL_F77(dtrtri, DTRTRI)(&upper, &non_unit, &n, a, &n, &info, 1, 1);
    return info;
}

// B := B L^-1 for n x n B and L unit lower triangular, both with leading
// dimension n; only L's strict lower triangle is read.
inline void trsm_right_unit_lower(int n, const double* l, double* b) noexcept {
    constexpr char right = 'R', lower = 'L', no_transpose = 'N', unit_diagonal = 'U';
    constexpr double one = 1.0;
    KESTREL_F77(dtrsm, DTRSM)(&right, &lower, &no_transpose, &unit_diagonal, &n, &n, &one, l, &n,
                              b, &n, 1, 1, 1, 1);
}

// The BLAS's worker threads as OpenBLAS reports them; 1 for any BLAS that
// does not say (the BLAS interface has no such query).
inline int threads() noexcept {
#if defined(__ELF__)
    return openblas_get_num_threads != nullptr ? openblas_get_num_threads() : 1;
#else
    return 1;
#endif
}

// Inverse from the LU factors in a, in place, with lwork >= n doubles of
// workspace (blocked once lwork reaches n times the block size).
inline int getri(int n, double* a, const int* pivots, double* workspace, int lwork) noexcept {
    int info = 0;
    KESTREL_F77(dgetri, DGETRI)(&n, a, &n, pivots, workspace, &lwork, &info);
    return info;
}

} // namespace kestrel::stiff::blas
