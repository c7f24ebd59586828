// The stiff exports with an inverse that costs next to nothing: it writes
// the identity and reports success. The library built from it is not a
// solver (its steps are explicit ones); the call-cost benchmark times it to
// show the floor of a call at small n: the BLAS calls, f evaluations and
// control of the step path with the inversions taken out.
#include "invert_matrix.hpp"

#include "kestrel.h"

namespace kestrel::stiff {

void invert_matrix(std::int32_t n, const double* /*matrix*/, double* inverse,
                   const InversionScratch& /*scratch*/, std::int32_t* status) noexcept {
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < n; ++i) inverse[i + j * n] = i == j ? 1.0 : 0.0;
    }
    *status = STATUS_OK;
}

} // namespace kestrel::stiff
