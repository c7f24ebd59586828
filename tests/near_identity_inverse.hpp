// One inversion through the stiff solver's inverse, with the scratch its step
// lends, of W = I + ones / (2n), whose inverse is I - ones / (3n): for the
// programs that watch what the inverse asks of the BLAS.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "invert_matrix.hpp"
#include "kestrel.h"
#include "work_layout.hpp"

namespace kestrel::test {

// The inverse of size n, column-major; a failed status fails the test.
inline std::vector<double> invert_near_identity(std::int32_t n) {
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> W(un * un, 0.5 / static_cast<double>(n));
    for (std::size_t i = 0; i < un; ++i) W[i + i * un] += 1.0;
    const stiff::StepBlock b(n);
    std::vector<double> block(b.length());
    const stiff::InversionScratch scratch{reinterpret_cast<int*>(block.data() + b.pivot_scratch()),
                                          block.data() + b.inversion_workspace(),
                                          static_cast<int>(b.spare_length())};
    std::vector<double> inverse(un * un);
    std::int32_t status = -1;
    stiff::invert_matrix(n, W.data(), inverse.data(), scratch, &status);
    EXPECT_EQ(status, STATUS_OK);
    return inverse;
}

} // namespace kestrel::test
