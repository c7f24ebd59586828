// Explicit inverse of the iteration matrix W = I - hJ.
#pragma once

#include <cstdint>

namespace kestrel::stiff {

// Caller-owned scratch for one inversion. LAPACK's blocked inverse wants
// about 64n doubles of workspace at large n, too much for a thread's stack,
// so the stage scheme lends two stretches of its step window that the stages
// never use (n(n-1) doubles each): one holds the n pivot indices, the other
// the workspace. For n = 1 both stretches are empty and the inverse is formed
// directly; for n >= 2 each stretch holds at least n elements, which is all
// the pivots and dgetri's unblocked path need, and from n = 65 on the
// workspace reaches 64n and dgetri runs blocked.
struct InversionScratch {
    int* pivots;          // n ints
    double* workspace;    // lwork doubles
    int lwork;            // >= n for n >= 2
};

// Up to this n the inverse is formed by an in-place Gauss-Jordan kernel, above
// it by LAPACK (dgetrf + dgetri); the crossover is where LAPACK's per-call
// overhead stops dominating (see the inversion benchmark).
inline constexpr std::int32_t small_inverse_limit = 32;

// inverse := matrix^-1 for packed column-major n x n arrays that do not
// overlap. Writes STATUS_OK to status, or STATUS_FAILURE when the LU
// factorisation meets an exactly zero pivot; in both cases `matrix` is left
// unchanged and, after a failure, `inverse` holds nothing of use.
// Requires 1 <= n <= max_equations (work_layout.hpp).
void invert_matrix(std::int32_t n, const double* matrix, double* inverse,
                   const InversionScratch& scratch, std::int32_t* status) noexcept;

} // namespace kestrel::stiff
