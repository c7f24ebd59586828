#include "invert_matrix.hpp"

#include "blas.hpp"
#include "invert_blocked.hpp"
#include "invert_lu.hpp"
#include "invert_small.hpp"
#include "kestrel.h"

namespace kestrel::stiff {

void invert_matrix(std::int32_t n, const double* matrix, double* inverse,
                   const InversionScratch& scratch, std::int32_t* status) noexcept {
    // Written before the inversion, so a success always leaves STATUS_OK
    // whatever status held on entry.
    *status = STATUS_OK;
    if (n == 1) {
        // The 1 x 1 case needs no factorisation; a zero is the one singular
        // value, as it is for dgetrf.
        if (matrix[0] == 0.0) {
            *status = STATUS_FAILURE;
            return;
        }
        inverse[0] = 1.0 / matrix[0];
        return;
    }
    if (n <= fixed_inverse_limit) {
        // Unrolled for each size; reads matrix and writes inverse directly.
        if (!gauss_jordan_inverse_small(n, matrix, inverse)) {
            *status = STATUS_FAILURE;
        }
        return;
    }
    // Work on a copy, so `matrix` itself is only read.
    blas::copy(n * n, matrix, inverse);
    // With many BLAS threads the Gauss-Jordan kernel's single-threaded
    // panels may fall behind an LU inverse made of threaded routines (up to
    // 8 threads they do not: invert_lu.hpp); the library cannot know the
    // thread count from the BLAS interface, so it asks OpenBLAS where that
    // is the BLAS, and takes any other as one. Sizes below the LU path's
    // smallest never ask.
    const bool ok = n >= lu_inverse_smallest && lu_inverse_preferred(n, blas::threads())
                        ? lu_inverse(n, inverse, reinterpret_cast<int*>(scratch.workspace),
                                     reinterpret_cast<double*>(scratch.pivots))
                        : gauss_jordan_blocked(n, inverse, {scratch.pivots, scratch.workspace},
                                               blocked_inverse_leaf(n));
    if (!ok) {
        *status = STATUS_FAILURE;
    }
}

} // namespace kestrel::stiff
