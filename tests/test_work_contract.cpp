// The work contract of kestrel.h against the libraries' own layouts: every
// region a host may read sits where the header says, at the closed forms the
// README documents, for small sizes and for the largest stiff one; and the
// stiff layout's overlapping step windows keep clear of what later steps read.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../explicit/england_attempt.hpp"
#include "../stiff/work_layout.hpp"
#include "kestrel.h"

namespace kestrel::test {
namespace {

// n = 46340 needs offsets beyond 32 bits: only where size_t holds them.
std::vector<std::int32_t> contract_sizes() {
    std::vector<std::int32_t> sizes = {1, 2, 7};
    if constexpr (sizeof(std::size_t) >= 8) sizes.push_back(KESTREL_STIFF_MAX_EQUATIONS);
    return sizes;
}

// One region: the header's offset, the library's, and the closed form in
// terms of n and N = n*n.
struct Region {
    const char* name;
    std::size_t header, library, closed_form;
};

void expect_agree(const std::vector<Region>& regions, std::int32_t n) {
    for (const Region& r : regions) {
        EXPECT_EQ(r.header, r.library) << r.name << " at n = " << n;
        EXPECT_EQ(r.header, r.closed_form) << r.name << " at n = " << n;
    }
}

TEST(WorkContract, StiffSizeLimitIsTheLargestSquareIn32Bits) {
    EXPECT_EQ(stiff::max_equations, KESTREL_STIFF_MAX_EQUATIONS);
    const std::int64_t m = KESTREL_STIFF_MAX_EQUATIONS;
    EXPECT_LE(m * m, std::int64_t{INT32_MAX});
    EXPECT_GT((m + 1) * (m + 1), std::int64_t{INT32_MAX});
    EXPECT_TRUE(stiff::supported_size(KESTREL_STIFF_MAX_EQUATIONS));
    EXPECT_FALSE(stiff::supported_size(KESTREL_STIFF_MAX_EQUATIONS + 1));
}

TEST(WorkContract, SrosnRegionsAreTheLibrarys) {
    for (const std::int32_t n : contract_sizes()) {
        const stiff::WorkLayout L(n, true);
        const std::size_t v = static_cast<std::size_t>(n), N = v * v;
        expect_agree({{"J_start", KESTREL_SROSN_J_START(n), L.J_start(), 0},
                      {"ft_start", KESTREL_SROSN_FT_START(n), L.ft_start(), N},
                      {"ft_mid", KESTREL_SROSN_FT_MID(n), L.ft_mid(), N + v},
                      {"y_full", KESTREL_SROSN_Y_FULL(n), L.y_full(), N + 2 * v},
                      {"y_mid", KESTREL_SROSN_Y_MID(n), L.y_mid(), N + 3 * v},
                      {"J_mid", KESTREL_SROSN_J_MID(n), L.J_mid(), N + 4 * v},
                      {"y_two_halves", KESTREL_SROSN_Y_TWO_HALVES(n), L.y_two_halves(),
                       2 * N + 4 * v},
                      {"err_vec", KESTREL_SROSN_ERR_VEC(n), L.err_vec(), 2 * N + 5 * v},
                      {"work length", KESTREL_SROSN_WORK_LENGTH(n), L.minimum_length(),
                       6 * N + 6 * v}},
                     n);
    }
}

TEST(WorkContract, SrosaRegionsAreTheLibrarys) {
    for (const std::int32_t n : contract_sizes()) {
        const stiff::WorkLayout L(n, false);
        const std::size_t v = static_cast<std::size_t>(n), N = v * v;
        expect_agree({{"J_start", KESTREL_SROSA_J_START(n), L.J_start(), 0},
                      {"y_full", KESTREL_SROSA_Y_FULL(n), L.y_full(), N},
                      {"y_mid", KESTREL_SROSA_Y_MID(n), L.y_mid(), N + v},
                      {"J_mid", KESTREL_SROSA_J_MID(n), L.J_mid(), N + 2 * v},
                      {"y_two_halves", KESTREL_SROSA_Y_TWO_HALVES(n), L.y_two_halves(),
                       2 * N + 2 * v},
                      {"err_vec", KESTREL_SROSA_ERR_VEC(n), L.err_vec(), 2 * N + 3 * v},
                      {"work length", KESTREL_SROSA_WORK_LENGTH(n), L.minimum_length(),
                       6 * N + 4 * v}},
                     n);
    }
}

TEST(WorkContract, StepWindowIsTheLibrarys) {
    for (const std::int32_t n : contract_sizes()) {
        const std::size_t v = static_cast<std::size_t>(n), N = v * v;
        expect_agree({{"step window", KESTREL_STIFF_STEP_WINDOW_LENGTH(n),
                       stiff::StepBlock(n).length(), 4 * N + 2 * v}},
                     n);
    }
}

// The full step's window starts at y_full, the first half step's at y_mid and
// the second's at y_two_halves. What the controller reads after a window was
// written must lie outside it: J_start (and ft_start) before every window,
// y_full before the half steps', J_mid (and ft_mid) before the second half
// step's, and err_vec, formed last, inside the second window, which ends the
// array.
TEST(WorkContract, StiffStepWindowsKeepClearOfWhatIsReadLater) {
    for (const bool with_time : {true, false}) {
        for (const std::int32_t n : contract_sizes()) {
            const stiff::WorkLayout L(n, with_time);
            const std::size_t v = static_cast<std::size_t>(n), N = v * v;
            const std::size_t window = stiff::StepBlock(n).length();
            SCOPED_TRACE((with_time ? "SROSN n = " : "SROSA n = ") + std::to_string(n));
            EXPECT_LE(L.J_start() + N, L.y_full());
            if (with_time) {
                EXPECT_LE(L.J_start() + N, L.ft_start());
                EXPECT_LE(L.ft_start() + v, L.ft_mid());
                EXPECT_LE(L.ft_mid() + v, L.y_full());
            }
            EXPECT_LE(L.y_full() + v, L.y_mid());
            EXPECT_LE(L.y_mid() + v, L.J_mid());
            EXPECT_LE(L.J_mid() + N, L.y_two_halves());
            EXPECT_LE(L.y_two_halves() + v, L.err_vec());
            EXPECT_LE(L.err_vec() + v, L.y_two_halves() + window);
            EXPECT_LE(L.y_full() + window, L.minimum_length());
            EXPECT_LE(L.y_mid() + window, L.minimum_length());
            EXPECT_EQ(L.y_two_halves() + window, L.minimum_length());
        }
    }
}

TEST(WorkContract, EnglandRegionsAreTheLibrarys) {
    for (const std::int32_t n : contract_sizes()) {
        const std::size_t v = static_cast<std::size_t>(n);
        std::vector<double> array(7 * v);
        double* const work = array.data();
        const rk::Regions r(work, v);
        const auto at = [work](const double* p) { return static_cast<std::size_t>(p - work); };
        expect_agree({{"K1", KESTREL_SENGL_K1(n), at(r.K1), 0},
                      {"K6", KESTREL_SENGL_K6(n), at(r.K2_then_K6), v},
                      {"K3", KESTREL_SENGL_K3(n), at(r.K3), 2 * v},
                      {"K4", KESTREL_SENGL_K4(n), at(r.K4), 3 * v},
                      {"K5", KESTREL_SENGL_K5(n), at(r.K5), 4 * v},
                      {"y5", KESTREL_SENGL_Y5(n), at(r.D_then_y5), 5 * v},
                      {"E", KESTREL_SENGL_E(n), at(r.Y_then_E), 6 * v},
                      {"work length", KESTREL_SENGL_WORK_LENGTH(n), at(r.Y_then_E) + v, 7 * v}},
                     n);
    }
}

} // namespace
} // namespace kestrel::test
