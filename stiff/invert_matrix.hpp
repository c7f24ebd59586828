// Explicit inverse of the iteration matrix W = I - hJ.
#pragma once

#include <cstdint>

namespace kestrel::stiff {

// Caller-owned scratch for one inversion: the stage scheme lends two
// stretches of its step window that the stages never use (n(n - 1) doubles
// each), since the blocked inverse needs about n^2/4 doubles, too much for a
// thread's stack. For n = 1 both stretches are empty and the inverse is
// formed directly, up to fixed_inverse_limit the kernels need none, and from
// there on the pivot stretch holds the blocked kernel's 2n ints and the
// workspace its buffer (blocked_inverse_buffer(n) <= n(n - 1)); on the LU
// path the workspace holds the n pivots and the pivot stretch L, whose
// n x n frame (never written outside the stretch) reaches n doubles past
// the stretch: the stage scheme's k3, which is readable there.
struct InversionScratch {
    int* pivots;          // 2(n(n - 1)) ints
    double* workspace;    // lwork doubles
    int lwork;            // n(n - 1)
};

// Sizes up to fixed_inverse_limit (invert_small.hpp) run a Gauss-Jordan
// kernel unrolled for each size; larger ones the blocked Gauss-Jordan kernel
// (invert_blocked.hpp), whose large updates are DGEMMs. The crossover is where
// the blocked kernel catches up (see the inversion benchmark).
//
// inverse := matrix^-1 for packed column-major n x n arrays that do not
// overlap, by Gauss-Jordan elimination with partial pivoting (from an LU
// factorisation with partial pivoting instead when OpenBLAS runs more than 8
// threads and n >= 512: invert_lu.hpp). Writes
// STATUS_OK to status, or STATUS_FAILURE when the elimination meets an
// exactly zero pivot (the pivots are those of an LU factorisation with
// partial pivoting, so these are the matrices dgetrf rejects); in both cases
// `matrix` is left unchanged and, after a failure, `inverse` holds nothing of
// use. Only the scratch's two stretches are written besides `inverse`.
// Requires 1 <= n <= max_equations (work_layout.hpp).
void invert_matrix(std::int32_t n, const double* matrix, double* inverse,
                   const InversionScratch& scratch, std::int32_t* status) noexcept;

} // namespace kestrel::stiff
