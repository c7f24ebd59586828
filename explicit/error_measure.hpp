// The error measure of one SENGL attempt, from its y5 and E regions.
#pragma once

#include <cmath>
#include <cstddef>

#include "blas.hpp"

namespace kestrel::rk {

struct AttemptError {
    bool finite; // false: rejected whatever eps says
    double err;
};

// err = max |E|, divided by ymax = max |y5| once ymax >= threshold (compared
// with threshold's sign). A non-finite value anywhere in y5 or E rejects the
// attempt: NaN compares false with eps, and IDAMAX may pass over a NaN that
// is not first. With both finite, err is NaN only as 0/0 (exact agreement
// relative to an all-zero y5 with threshold <= 0), which counts as 0.
inline AttemptError error_measure(int n, const double* y5, const double* E,
                                  double threshold) noexcept {
    const std::size_t un = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < un; ++i) {
        if (!std::isfinite(y5[i]) || !std::isfinite(E[i])) {
            return {false, 0.0};
        }
    }
    double err = std::fabs(E[blas::iamax(n, E)]);
    const double ymax = std::fabs(y5[blas::iamax(n, y5)]);
    if (ymax >= threshold) {
        err /= ymax;
    }
    if (std::isnan(err)) {
        err = 0.0;
    }
    return {true, err};
}

} // namespace kestrel::rk
