// When the inverse asks the BLAS for its thread count: only at the sizes
// where the answer can choose the LU path. This program defines OpenBLAS's
// query itself, so the solver's objects (linked into it, their weak
// reference bound to this definition) count their questions here.
#include <gtest/gtest.h>

#include <cstdint>

#include "invert_lu.hpp"
#include "near_identity_inverse.hpp"

namespace {
int questions = 0;
} // namespace

extern "C" int openblas_get_num_threads(void) {
    ++questions;
    return 1;
}

namespace kestrel::test {
namespace {

// Questions asked by one inversion of size n.
int questions_for(std::int32_t n) {
    questions = 0;
    invert_near_identity(n);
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
