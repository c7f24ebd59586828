// The dense inverse of the iteration matrix: orientation, accuracy on the
// fixed-size, the general and the blocked Gauss-Jordan paths, pivoting,
// rejection, the status it leaves and the scratch it may use; the fixed-size
// kernels bit for bit against the general one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "invert_blocked.hpp"
#include "invert_lu.hpp"
#include "invert_matrix.hpp"
#include "invert_small.hpp"
#include "support.hpp"
#include "work_layout.hpp"

namespace kestrel::test {
namespace {

// Inverts with scratch laid out as the stage scheme lends it: the two spare
// stretches of a step block for n. Everything else in the block starts as
// NaN and must still be NaN afterwards (`untouched`).
// Whether every double of the step block outside its two lent stretches
// is still the NaN it was filled with.
bool only_stretches_written(const std::vector<double>& block, const stiff::StepBlock& b) {
    const auto lent = [&b](std::size_t i, std::size_t start) {
        return i >= start && i < start + b.spare_length();
    };
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (!lent(i, b.pivot_scratch()) && !lent(i, b.inversion_workspace()) && !std::isnan(block[i])) {
            return false;
        }
    }
    return true;
}

struct Inversion {
    std::vector<double> block;
    std::int32_t status = -1;
    std::vector<double> inverse;
    bool untouched = false;

    Inversion(std::int32_t n, const std::vector<double>& matrix, std::int32_t status_on_entry = -1)
        : block(stiff::StepBlock(n).length(), nan), status(status_on_entry) {
        const stiff::StepBlock b(n);
        const stiff::InversionScratch scratch{
            reinterpret_cast<int*>(block.data() + b.pivot_scratch()),
            block.data() + b.inversion_workspace(), static_cast<int>(b.spare_length())};
        inverse.assign(matrix.size(), nan);
        stiff::invert_matrix(n, matrix.data(), inverse.data(), scratch, &status);
        untouched = only_stretches_written(block, b);
    }
};

TEST(InvertMatrix, SmallExactCases) {
    struct Case {
        const char* name;
        std::int32_t n;
        std::vector<double> matrix, inverse;
    };
    const Case cases[] = {
        {"one_by_one", 1, {4.0}, {0.25}},
        {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        // Rows (1, 1) and (0, 1), column-major 1, 0, 1, 1: the inverse has rows
        // (1, -1) and (0, 1). Transposing only one array would give 1, -1, 0, 1.
        {"non_symmetric_orientation", 2, {1, 0, 1, 1}, {1, 0, -1, 1}},
        {"permutation_needs_pivoting", 2, {0, 1, 1, 0}, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> before = c.matrix;
        const Inversion inv(c.n, c.matrix);
        EXPECT_EQ(inv.status, STATUS_OK);
        for (std::size_t k = 0; k < c.inverse.size(); ++k) EXPECT_EQ(inv.inverse[k], c.inverse[k]);
        EXPECT_TRUE(bits_equal(c.matrix, before));
    }
}

TEST(InvertMatrix, RejectsSingularMatricesLeavingTheMatrixUnchanged) {
    struct Case {
        const char* name;
        std::int32_t n;
        std::vector<double> matrix;
    };
    const Case cases[] = {
        {"zero_one_by_one", 1, {0.0}},
        {"negative_zero_one_by_one", 1, {-0.0}},
        {"zero_matrix", 3, std::vector<double>(9, 0.0)},
        {"zero_column", 2, {1, 2, 0, 0}},
        // The pivot 4 makes every multiplier a power of two, so the
        // cancellation is exact in any format (Debian's i386 BLAS computes
        // in x87 extended precision, where 1 - (1/3) * 3 is not 0).
        {"equal_columns", 3, {1, 2, 4, 1, 2, 4, 3, 5, 7}},
        // The third column is half the first: rank 2, and the last pivot is an
        // exact 0 (1.5 / 3 = 0.5 in any format).
        {"dependent_columns_exact", 3, {1, 2, 3, 2, 4, 6.5, 0.5, 1, 1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> before = c.matrix;
        const Inversion inv(c.n, c.matrix, STATUS_OK);
        EXPECT_EQ(inv.status, STATUS_FAILURE);
        EXPECT_TRUE(bits_equal(c.matrix, before));
    }
}

TEST(InvertMatrix, SuccessOverwritesAFailureStatus) {
    const Inversion inv(2, {2, 0, 0, 4}, STATUS_FAILURE);
    EXPECT_EQ(inv.status, STATUS_OK);
    EXPECT_EQ(inv.inverse, (std::vector<double>{0.5, 0, 0, 0.25}));
}

// Scale-free residual ||W X - I||_1 / (n ||W||_1 ||X||_1 eps), as LAPACK's own
// tests judge an inverse; a correct backward-stable inverse keeps it O(1).
double residual(std::int32_t n, const std::vector<double>& W, const std::vector<double>& X) {
    const std::size_t un = static_cast<std::size_t>(n);
    const auto norm1 = [un](const std::vector<double>& A) {
        double best = 0.0;
        for (std::size_t j = 0; j < un; ++j) {
            double s = 0.0;
            for (std::size_t i = 0; i < un; ++i) s += std::fabs(A[i + j * un]);
            best = std::max(best, s);
        }
        return best;
    };
    std::vector<double> R(un * un, 0.0);
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t k = 0; k < un; ++k)
            for (std::size_t i = 0; i < un; ++i) R[i + j * un] += W[i + k * un] * X[k + j * un];
    for (std::size_t i = 0; i < un; ++i) R[i + i * un] -= 1.0;
    return norm1(R) /
           (static_cast<double>(n) * norm1(W) * norm1(X) * std::numeric_limits<double>::epsilon());
}

// Equal values element by element; a zero may carry either sign (on the
// blocked path DGEMM's sums decide it).
bool values_equal(const std::vector<double>& a, const std::vector<double>& b) {
    return a == b;
}

std::vector<double> identity(std::int32_t n) {
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> I(un * un, 0.0);
    for (std::size_t i = 0; i < un; ++i) I[i + i * un] = 1.0;
    return I;
}

// W = I - hJ for a random J, as the solver builds it (scale 0.5: diagonally
// dominant on average, so few interchanges), or a random matrix with entries
// in (-1, 1) and no added diagonal (scale 0: interchanges at most steps).
std::vector<double> random_matrix(std::int32_t n, double identity_weight, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> W = identity(n);
    for (double& x : W) x = identity_weight * x + (identity_weight > 0.0 ? -0.5 : 1.0) * u(rng);
    return W;
}

// Sizes that reach every path of invert_matrix: the fixed-size kernels
// (2 ... 16), the general Gauss-Jordan kernel (17 ... 32) and the blocked
// one (33 on), there at leaf multiples and one off them, and at sizes whose
// halves split unevenly.
const std::int32_t path_sizes[] = {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100, 129, 257, 300};

// A backward-stable inverse keeps the scaled residual O(1) (LAPACK's own
// tests accept up to 30); the elimination measured here stays below 0.15 on
// these matrices, so 1 leaves room for other BLAS builds while a wrong
// update, pivot or reordering gives residuals of 1e10 and more.
constexpr double residual_limit = 1.0;

TEST(InvertMatrix, ResidualSmallOnEveryPath) {
    for (const std::int32_t n : path_sizes) {
        for (const double weight : {1.0, 0.0}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", identity weight " << weight);
            const std::vector<double> W = random_matrix(n, weight, 42 + static_cast<std::uint64_t>(n));
            const Inversion inv(n, W);
            ASSERT_EQ(inv.status, STATUS_OK);
            EXPECT_LT(residual(n, W, inv.inverse), residual_limit);
            EXPECT_TRUE(inv.untouched);
        }
    }
}

// A matrix and its exact inverse.
struct ExactCase {
    std::vector<double> matrix, inverse;
};

// I + E with a single 1 at row 0, column n - 1: the inverse is I - E exactly,
// and a transposed result would put the -1 at row n - 1, column 0. From
// n = 3 a second entry 2 at row n - 1, column 1 adds -2 there and their
// product, 2 at row 0, column 1, to the inverse.
ExactCase orientation_case(std::int32_t n) {
    const std::size_t un = static_cast<std::size_t>(n);
    ExactCase c{identity(n), identity(n)};
    c.matrix[0 + (un - 1) * un] = 1.0;
    c.inverse[0 + (un - 1) * un] = -1.0;
    if (n >= 3) {
        c.matrix[(un - 1) + 1 * un] = 2.0;
        c.inverse[(un - 1) + 1 * un] = -2.0;
        c.inverse[0 + 1 * un] = 2.0;
    }
    return c;
}

// The cyclic shift (column j holds a 1 in row j + 1 mod n) has a zero
// diagonal at every step of the elimination, so each step needs an
// interchange; its inverse is its transpose, exactly. Scaling row i by 2^i
// keeps the result exact and makes every pivot differ from the others.
ExactCase cyclic_shift_case(std::int32_t n) {
    const std::size_t un = static_cast<std::size_t>(n);
    ExactCase c{std::vector<double>(un * un, 0.0), std::vector<double>(un * un, 0.0)};
    for (std::size_t j = 0; j < un; ++j) {
        const std::size_t i = (j + 1) % un;
        const double scale = std::ldexp(1.0, static_cast<int>(i % 64));
        c.matrix[i + j * un] = scale;
        c.inverse[j + i * un] = 1.0 / scale;
    }
    return c;
}

// Both exact cases on every path: the orientation, and an interchange at
// every step.
TEST(InvertMatrix, ExactInversesOnEveryPath) {
    struct Builder {
        const char* name;
        ExactCase (*build)(std::int32_t);
    };
    const Builder builders[] = {{"orientation", orientation_case}, {"cyclic shift", cyclic_shift_case}};
    for (const Builder& b : builders) {
        for (const std::int32_t n : path_sizes) {
            SCOPED_TRACE(testing::Message() << b.name << ", n = " << n);
            const ExactCase c = b.build(n);
            const Inversion inv(n, c.matrix);
            ASSERT_EQ(inv.status, STATUS_OK);
            EXPECT_TRUE(values_equal(inv.inverse, c.inverse));
        }
    }
}

// Exactly singular matrices on every path: a zero column at the start, in
// the middle and at the end (the elimination meets an exact zero pivot at
// that column: the updates leave zeros there), and a zero row, which stays
// zero through every update and so gives the last pivot as an exact zero.
// The matrix stays unchanged.
TEST(InvertMatrix, RejectsSingularMatricesOnEveryPath) {
    for (const std::int32_t n : path_sizes) {
        const std::size_t un = static_cast<std::size_t>(n);
        const std::vector<double> base = random_matrix(n, 0.0, 5 + un);
        const auto with_zero_column = [&](std::size_t j) {
            std::vector<double> W = base;
            for (std::size_t i = 0; i < un; ++i) W[i + j * un] = 0.0;
            return W;
        };
        std::vector<double> zero_row = base;
        for (std::size_t j = 0; j < un; ++j) zero_row[un / 2 + j * un] = 0.0;
        const std::vector<double> cases[] = {with_zero_column(0), with_zero_column(un / 2),
                                             with_zero_column(un - 1), zero_row};
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", case " << c);
            const std::vector<double> before = cases[c];
            const Inversion inv(n, cases[c], STATUS_OK);
            EXPECT_EQ(inv.status, STATUS_FAILURE);
            EXPECT_TRUE(bits_equal(cases[c], before));
            EXPECT_TRUE(inv.untouched);
        }
    }
}

// A NaN is no zero pivot: as before the kernels existed, the inversion
// completes (with NaNs in the result, which the step's error test rejects)
// instead of failing the call, on every path; a NaN on the diagonal where
// the first pivot is sought, and one below the diagonal.
TEST(InvertMatrix, NaNEntriesAreNoZeroPivots) {
    for (const std::int32_t n : path_sizes) {
        const std::size_t un = static_cast<std::size_t>(n);
        for (const std::size_t at : {std::size_t{0}, un - 1}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", NaN at " << at);
            std::vector<double> W = random_matrix(n, 1.0, 13 + un);
            W[at] = nan;
            const Inversion inv(n, W);
            EXPECT_EQ(inv.status, STATUS_OK);
        }
    }
}

// The blocked kernel on its own, at the panel boundaries of each leaf width
// b: n = b - 1 (one narrow panel), b (one leaf), b + 1 (a leaf and one
// column) and 2b + 1 (two leaves and a column), and at a few larger sizes,
// with scratch from the stage scheme's stretches.
TEST(InvertMatrix, BlockedKernelAtPanelBoundaries) {
    for (const int leaf : {1, 2, 4, 8, stiff::blocked_inverse_max_leaf}) {
        for (const std::int32_t n : {leaf - 1, leaf, leaf + 1, 2 * leaf + 1, 4 * leaf + 3, 97}) {
            if (n < 3) continue; // the stretches hold the buffer from n = 3 on
            for (const double weight : {1.0, 0.0}) {
                SCOPED_TRACE(testing::Message() << "leaf " << leaf << ", n = " << n << ", weight " << weight);
                const std::vector<double> W = random_matrix(n, weight, 7 + static_cast<std::uint64_t>(n));
                const stiff::StepBlock b(n);
                std::vector<double> block(b.length(), nan);
                ASSERT_GE(b.spare_length(), stiff::blocked_inverse_buffer(n));
                std::vector<double> X = W;
                const stiff::BlockedScratch scratch{
                    reinterpret_cast<int*>(block.data() + b.pivot_scratch()),
                    block.data() + b.inversion_workspace()};
                ASSERT_TRUE(stiff::gauss_jordan_blocked(n, X.data(), scratch, leaf));
                EXPECT_LT(residual(n, W, X), residual_limit);
            }
        }
    }
}

// The two forms of the leaf elimination and of the small updates (pairs of
// rows, and quads with AVX2 where the processor has it, whose pivot search
// gathers four rows at a time) give the same bits, at every leaf width the fixed-width steps cover
// and at sizes that leave 1 to 3 rows after the last quad, on matrices that
// interchange at most steps and at few, and on matrices of random signs,
// whose columns tie for the largest magnitude at nearly every step (the
// first in the rows' order must win in both).
TEST(InvertMatrix, BlockedLeafFormsAgreeBitForBit) {
    if (stiff::blocked_inverse_leaf_kernel() != stiff::LeafKernel::quads) {
        GTEST_SKIP() << "the AVX2 forms do not run here (no AVX2, or under valgrind): only the pairs form runs";
    }
    for (const int leaf : {2, 4, 8, stiff::blocked_inverse_max_leaf}) {
        for (const std::int32_t n : {leaf + 1, 37, 66, 101, 130}) {
            if (n < 3) continue;
            for (const double weight : {1.0, 0.0, -1.0}) {
                SCOPED_TRACE(testing::Message() << "leaf " << leaf << ", n = " << n << ", weight " << weight);
                std::vector<double> W = random_matrix(n, weight < 0.0 ? 0.0 : weight, 19 + static_cast<std::uint64_t>(n));
                if (weight < 0.0) {
                    for (double& x : W) x = x < 0.0 ? -1.0 : 1.0;
                }
                const stiff::StepBlock b(n);
                std::vector<double> block(b.length(), nan);
                const stiff::BlockedScratch scratch{
                    reinterpret_cast<int*>(block.data() + b.pivot_scratch()),
                    block.data() + b.inversion_workspace()};
                std::vector<double> pairs = W, quads = W;
                // (A small matrix of signs may be singular: then both reject it.)
                const bool pairs_ok =
                    stiff::gauss_jordan_blocked(n, pairs.data(), scratch, leaf, stiff::LeafKernel::pairs);
                const bool quads_ok =
                    stiff::gauss_jordan_blocked(n, quads.data(), scratch, leaf, stiff::LeafKernel::quads);
                ASSERT_EQ(pairs_ok, quads_ok);
                EXPECT_TRUE(pairs_ok || weight < 0.0);
                if (pairs_ok) {
                    EXPECT_TRUE(bits_equal(pairs, quads));
                }
            }
        }
    }
}

// The LU path, which the library takes only with several BLAS threads (the
// tests run one), on its own with the stage scheme's scratch: accuracy,
// orientation, every-step pivoting and rejection, and nothing in the block
// written but the two stretches.
TEST(InvertMatrix, LuPathOnItsOwn) {
    for (const std::int32_t n : {2, 3, 17, 64, 65, 130}) {
        const std::size_t un = static_cast<std::size_t>(n);
        const stiff::StepBlock b(n);
        const auto invert = [&](std::vector<double>& X, bool& untouched) {
            std::vector<double> block(b.length(), nan);
            const bool ok = stiff::lu_inverse(
                n, X.data(), reinterpret_cast<int*>(block.data() + b.inversion_workspace()),
                block.data() + b.pivot_scratch());
            untouched = only_stretches_written(block, b);
            return ok;
        };
        SCOPED_TRACE(testing::Message() << "n = " << n);
        for (const double weight : {1.0, 0.0}) {
            const std::vector<double> W = random_matrix(n, weight, 11 + un);
            std::vector<double> X = W;
            bool untouched = false;
            ASSERT_TRUE(invert(X, untouched));
            EXPECT_LT(residual(n, W, X), residual_limit);
            EXPECT_TRUE(untouched);
        }
        for (const ExactCase& c : {orientation_case(n), cyclic_shift_case(n)}) {
            std::vector<double> X = c.matrix;
            bool untouched = false;
            ASSERT_TRUE(invert(X, untouched));
            EXPECT_TRUE(values_equal(X, c.inverse));
        }
        std::vector<double> singular = random_matrix(n, 0.0, 3 + un);
        for (std::size_t i = 0; i < un; ++i) singular[i + (un / 2) * un] = 0.0;
        bool untouched = false;
        EXPECT_FALSE(invert(singular, untouched));
        EXPECT_TRUE(untouched);
    }
}

// The fixed-size kernels, in both their forms (pairs, and quads where the
// processor has AVX2), give the general kernel's bits: on matrices with
// values of every magnitude (most steps interchange rows), on nearly
// singular ones (two equal columns: huge, still finite entries) and on
// singular ones (a zero column: the same verdict).
TEST(InvertMatrix, FixedSizeKernelsMatchTheGeneralKernelBitForBit) {
    std::vector<stiff::SmallKernel> kernels{stiff::SmallKernel::pairs};
    if (stiff::fastest_small_kernel() == stiff::SmallKernel::quads) kernels.push_back(stiff::SmallKernel::quads);
    for (std::int32_t n = 2; n <= stiff::fixed_inverse_limit; ++n) {
        const std::size_t un = static_cast<std::size_t>(n);
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", seed " << seed);
            std::mt19937_64 rng(seed * 131 + un);
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            std::uniform_int_distribution<int> exponent(-30, 30);
            std::vector<double> W(un * un);
            for (double& x : W) x = std::ldexp(u(rng), seed % 2 == 0 ? 0 : exponent(rng));
            if (seed % 5 == 3) {
                for (std::size_t i = 0; i < un; ++i) W[i + (un - 1) * un] = W[i];
            }
            if (seed % 5 == 4) {
                for (std::size_t i = 0; i < un; ++i) W[i + (un / 2) * un] = 0.0;
            }
            if (seed == 7) W[0] = nan;       // a NaN where the first pivot is sought
            if (seed == 8) W[un - 1] = nan;  // and one below it, never chosen
            std::vector<double> general = W;
            std::vector<int> pivots(un);
            std::vector<double> factors(un);
            const bool general_ok =
                stiff::gauss_jordan_inverse(n, general.data(), pivots.data(), factors.data());
            for (const stiff::SmallKernel kernel : kernels) {
                SCOPED_TRACE(kernel == stiff::SmallKernel::quads ? "quads" : "pairs");
                std::vector<double> fixed(un * un, nan);
                const bool fixed_ok = stiff::gauss_jordan_inverse_small(n, W.data(), fixed.data(), kernel);
                ASSERT_EQ(fixed_ok, general_ok);
                if (general_ok) {
                    EXPECT_TRUE(bits_equal(fixed, general));
                }
            }
        }
    }
}

} // namespace
} // namespace kestrel::test
