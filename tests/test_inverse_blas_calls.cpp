// Which inversions call DGEMM: none up to n = 64, whose updates are all
// small enough for the blocked kernel's own loop, so that hosts inverting on
// many threads at once do not queue on a BLAS's lock there. This program
// defines dgemm_ itself, counting the calls of the solver's objects (linked
// into it) and passing each on to the BLAS's own (ELF only).
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "near_identity_inverse.hpp"

namespace {
int dgemm_calls = 0;

using Dgemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*,
                       const double*, const int*, const double*, const int*, const double*, double*,
                       const int*, std::size_t, std::size_t);
} // namespace

extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b,
                       const int* ldb, const double* beta, double* c, const int* ldc,
                       std::size_t transa_len, std::size_t transb_len) {
    ++dgemm_calls;
    static const Dgemm blas = reinterpret_cast<Dgemm>(dlsym(RTLD_NEXT, "dgemm_"));
    blas(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, transa_len, transb_len);
}

namespace kestrel::test {
namespace {

// DGEMM calls made by one inversion of size n, whose result is checked
// against its closed form.
int dgemm_calls_for(std::int32_t n) {
    dgemm_calls = 0;
    const std::vector<double> inverse = invert_near_identity(n);
    const int calls = dgemm_calls;
    const std::size_t un = static_cast<std::size_t>(n);
    // Entries of order 1 and 1/n from sums of n terms: 100 ulps of 1.
    for (std::size_t j = 0; j < un; ++j) {
        for (std::size_t i = 0; i < un; ++i) {
            const double expected = (i == j ? 1.0 : 0.0) - 1.0 / (3.0 * static_cast<double>(n));
            EXPECT_NEAR(inverse[i + j * un], expected, 100 * 2.2e-16) << i << ", " << j;
        }
    }
    return calls;
}

TEST(InverseBlasCalls, NoDgemmUpToSize64) {
    for (const std::int32_t n : {2, 16, 17, 20, 40, 63, 64}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        EXPECT_EQ(dgemm_calls_for(n), 0);
    }
}

TEST(InverseBlasCalls, LargerInversesUseDgemm) {
    // The counter sees the calls where there are any, so the test above can fail.
    for (const std::int32_t n : {65, 128, 256}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        EXPECT_GT(dgemm_calls_for(n), 0);
    }
}

} // namespace
} // namespace kestrel::test
