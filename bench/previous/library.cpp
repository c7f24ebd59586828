// The previous inverse behind the library's own name, so that the stiff
// exports compiled with this file form the previous library.
#include "invert_matrix_previous.hpp"

namespace kestrel::stiff {

void invert_matrix(std::int32_t n, const double* matrix, double* inverse,
                   const InversionScratch& scratch, std::int32_t* status) noexcept {
    previous::invert_matrix(n, matrix, inverse, scratch, status);
}

} // namespace kestrel::stiff
