// Thin forwarders to the level-1 BLAS routines that the explicit solver uses.
// Scalars go in by value and the forwarder passes their addresses on, as
// Fortran wants; every increment is 1 and every position counts from 0. The
// stiff solver's stiff/blas.hpp has the same shape.
#pragma once

#include "../common/fortran_blas.hpp"

namespace kestrel::rk::blas {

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

} // namespace kestrel::rk::blas
