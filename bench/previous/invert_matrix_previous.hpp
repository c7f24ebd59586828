// The stiff solver's inverse as it was before the blocked and fixed-size
// Gauss-Jordan kernels: an unrolled-by-nothing Gauss-Jordan kernel up to
// n = 32, dgetrf + dgetri above. Kept for the benchmarks, which measure the
// current inverse and a whole SROSA call against it in the same run.
#pragma once

#include <cstdint>

#include "invert_matrix.hpp"

namespace kestrel::stiff::previous {

void invert_matrix(std::int32_t n, const double* matrix, double* inverse,
                   const InversionScratch& scratch, std::int32_t* status) noexcept;

} // namespace kestrel::stiff::previous
