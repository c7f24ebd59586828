#include "invert_small.hpp"

#include "avx2_kernels.hpp"

namespace kestrel::stiff {

namespace {

#ifdef KESTREL_AVX2_KERNELS
// The fixed-size kernel with the columns worked in quads, compiled for AVX2
// with every call inlined (flatten), so that its vectors never cross a
// function boundary. Each lane computes what a pair's lane computes (a
// multiply and a subtraction, never contracted): the same bits as the pairs
// form. Not on Windows, where gcc spills 32-byte vectors to a stack it does
// not align.
#define KESTREL_SMALL_QUADS 1
template <int n>
__attribute__((target("avx2"), flatten)) bool inverse_quads(const double* matrix,
                                                            double* inverse) noexcept {
    return gauss_jordan_inverse_fixed<n, DoubleQuad>(matrix, inverse);
}
#endif

template <int n>
bool inverse_fixed(const double* matrix, double* inverse, SmallKernel kernel) noexcept {
#ifdef KESTREL_SMALL_QUADS
    if (kernel == SmallKernel::quads) return inverse_quads<n>(matrix, inverse);
#else
    (void)kernel;
#endif
    return gauss_jordan_inverse_fixed<n>(matrix, inverse);
}

} // namespace

SmallKernel fastest_small_kernel() noexcept {
#ifdef KESTREL_SMALL_QUADS
    if (avx2_kernels_usable()) return SmallKernel::quads;
#endif
    return SmallKernel::pairs;
}

bool gauss_jordan_inverse_small(std::int32_t n, const double* matrix, double* inverse,
                                SmallKernel kernel) noexcept {
    if (kernel == SmallKernel::quads && fastest_small_kernel() != SmallKernel::quads) {
        kernel = SmallKernel::pairs;
    }
    switch (n) {
    case 2: return gauss_jordan_inverse_registers<2>(matrix, inverse);
    case 3: return gauss_jordan_inverse_registers<3>(matrix, inverse);
    case 4: return gauss_jordan_inverse_registers<4>(matrix, inverse);
    case 5: return inverse_fixed<5>(matrix, inverse, kernel);
    case 6: return inverse_fixed<6>(matrix, inverse, kernel);
    case 7: return inverse_fixed<7>(matrix, inverse, kernel);
    case 8: return inverse_fixed<8>(matrix, inverse, kernel);
    case 9: return inverse_fixed<9>(matrix, inverse, kernel);
    case 10: return inverse_fixed<10>(matrix, inverse, kernel);
    case 11: return inverse_fixed<11>(matrix, inverse, kernel);
    case 12: return inverse_fixed<12>(matrix, inverse, kernel);
    case 13: return inverse_fixed<13>(matrix, inverse, kernel);
    case 14: return inverse_fixed<14>(matrix, inverse, kernel);
    case 15: return inverse_fixed<15>(matrix, inverse, kernel);
    case 16: return inverse_fixed<16>(matrix, inverse, kernel);
    default: return false;
    }
}

static_assert(fixed_inverse_limit == 16 && register_inverse_limit == 4, "one case per fixed size");

} // namespace kestrel::stiff
