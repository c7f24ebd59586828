#include "invert_small.hpp"

namespace kestrel::stiff {

bool gauss_jordan_inverse_small(std::int32_t n, const double* matrix, double* inverse) noexcept {
    switch (n) {
    case 2: return gauss_jordan_inverse_registers<2>(matrix, inverse);
    case 3: return gauss_jordan_inverse_registers<3>(matrix, inverse);
    case 4: return gauss_jordan_inverse_registers<4>(matrix, inverse);
    case 5: return gauss_jordan_inverse_fixed<5>(matrix, inverse);
    case 6: return gauss_jordan_inverse_fixed<6>(matrix, inverse);
    case 7: return gauss_jordan_inverse_fixed<7>(matrix, inverse);
    case 8: return gauss_jordan_inverse_fixed<8>(matrix, inverse);
    case 9: return gauss_jordan_inverse_fixed<9>(matrix, inverse);
    case 10: return gauss_jordan_inverse_fixed<10>(matrix, inverse);
    case 11: return gauss_jordan_inverse_fixed<11>(matrix, inverse);
    case 12: return gauss_jordan_inverse_fixed<12>(matrix, inverse);
    case 13: return gauss_jordan_inverse_fixed<13>(matrix, inverse);
    case 14: return gauss_jordan_inverse_fixed<14>(matrix, inverse);
    case 15: return gauss_jordan_inverse_fixed<15>(matrix, inverse);
    case 16: return gauss_jordan_inverse_fixed<16>(matrix, inverse);
    default: return false;
    }
}

static_assert(fixed_inverse_limit == 16 && register_inverse_limit == 4, "one case per fixed size");

} // namespace kestrel::stiff
