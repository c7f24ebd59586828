// When the inverse asks the BLAS for its thread count: only at the sizes
// where the answer can choose the LU path. This program defines OpenBLAS's
// query itself, so the solver's objects (linked into it, their weak
// reference bound to this definition) count their questions here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "invert_lu.hpp"
#include "invert_matrix.hpp"
#include "kestrel.h"
#include "work_layout.hpp"

namespace {
int questions = 0;
} // namespace

extern "C" int openblas_get_num_threads(void) {
    ++questions;
    return 1;
}

namespace kestrel::test {
namespace {

// Questions asked by one inversion of I + 1/(2n) (ones) of size n.
int questions_for(std::int32_t n) {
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
    questions = 0;
    stiff::invert_matrix(n, W.data(), inverse.data(), scratch, &status);
    EXPECT_EQ(status, STATUS_OK);
    return questions;
}

TEST(ThreadQuery, AskedOnlyWhereTheLuPathCanBeTaken) {
    for (const std::int32_t n : {1, 2, 8, 16, 17, 100, stiff::lu_inverse_smallest - 1}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        EXPECT_EQ(questions_for(n), 0);
    }
    EXPECT_EQ(questions_for(stiff::lu_inverse_smallest), 1);
}

} // namespace
} // namespace kestrel::test
