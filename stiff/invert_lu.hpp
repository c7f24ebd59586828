// Inverse from an LU factorisation, for a BLAS that runs several threads:
// dgetrf, dtrtri on U, one dtrsm with L and the column interchanges, all
// of it in threaded BLAS and LAPACK routines (the Gauss-Jordan kernel's
// narrow panels run on one thread).
#pragma once

#include <cstdint>

namespace kestrel::stiff {

// a := a^-1 for the packed column-major n x n array a (n >= 2), with
// partial pivoting. Returns false when dgetrf meets an exactly zero pivot.
// pivots: n ints; lower: n(n - 1) doubles that receive L's strict lower
// triangle as an n x n array with leading dimension n (its last column and
// the diagonal are never stored; the routines read them as part of the
// n x n array, so the n doubles after `lower` must be readable).
bool lu_inverse(std::int32_t n, double* a, int* pivots, double* lower) noexcept;

// The smallest n the LU path is taken for.
inline constexpr std::int32_t lu_inverse_smallest = 512;

// The most BLAS threads with which the Gauss-Jordan kernel was measured to
// be the faster (see the inversion benchmark): with 4 and 8 threads it took
// 0.4-0.9 of the LU path's time from n = 256 to 2048, its single-threaded
// panels being a small part of the work. Above it, where nothing was
// measured, the LU path stays.
inline constexpr int lu_inverse_fewest_threads = 9;

// Whether the LU path is taken for size n with the BLAS's thread count: from
// lu_inverse_fewest_threads threads and n = lu_inverse_smallest on.
bool lu_inverse_preferred(std::int32_t n, int blas_threads) noexcept;

} // namespace kestrel::stiff
