#include "invert_lu.hpp"

#include <cstddef>
#include <utility>

#include "blas.hpp"

namespace kestrel::stiff {

bool lu_inverse(std::int32_t n, double* a, int* pivots, double* lower) noexcept {
    if (blas::getrf(n, a, pivots) != 0) return false;
    const std::size_t un = static_cast<std::size_t>(n);
    // inv(A) = inv(U) inv(L) P: L moves out, inv(U) is formed where U was
    // with zeros below it, and X L = inv(U) is solved for X.
    for (std::size_t j = 0; j + 1 < un; ++j) {
        double* const column = a + j * un;
        double* const l = lower + j * un;
        for (std::size_t i = j + 1; i < un; ++i) {
            l[i] = column[i];
            column[i] = 0.0;
        }
    }
    if (blas::trtri_upper(n, a) != 0) return false;
    blas::trsm_right_unit_lower(n, lower, a);
    // The row interchanges of the factorisation, undone as column
    // interchanges, last first (dgetrf's pivots count from 1).
    for (std::size_t k = un; k-- > 0;) {
        const std::size_t p = static_cast<std::size_t>(pivots[k] - 1);
        if (p != k) {
            double* const ck = a + k * un;
            double* const cp = a + p * un;
            for (std::size_t i = 0; i < un; ++i) std::swap(ck[i], cp[i]);
        }
    }
    return true;
}

bool lu_inverse_preferred(std::int32_t n, int blas_threads) noexcept {
    return blas_threads >= lu_inverse_fewest_threads && n >= lu_inverse_smallest;
}

} // namespace kestrel::stiff
