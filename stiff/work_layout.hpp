// Offsets into the caller's `work` array, in doubles, as functions of n.
// N stands for n*n. The regions a host may read and the lengths are the
// contract's, from kestrel.h; the inside of a step window is this library's
// own. All offsets are size_t: 6N + 6n exceeds 32 bits long before n*n does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel.h"

namespace kestrel::stiff {

// The largest n whose square fits a 32-bit signed int, the element count that
// the BLAS and LAPACK calls on n x n matrices receive.
inline constexpr std::int32_t max_equations = KESTREL_STIFF_MAX_EQUATIONS;
static_assert(std::int64_t{max_equations} * max_equations <= INT32_MAX &&
              std::int64_t{max_equations + 1} * (max_equations + 1) > INT32_MAX);

constexpr bool supported_size(std::int32_t n) noexcept { return n >= 1 && n <= max_equations; }

// One step computation's window of 4N + 2n doubles. The result lands in its
// first n doubles; the rest is scratch.
struct StepBlock {
    std::size_t n;
    std::size_t N;

    explicit constexpr StepBlock(std::int32_t equations) noexcept
        : n(static_cast<std::size_t>(equations)), N(n * n) {}

    constexpr std::size_t length() const noexcept { return KESTREL_STIFF_STEP_WINDOW_LENGTH(n); }

    constexpr std::size_t iteration_matrix() const noexcept { return 0; }  // W, later k1, result
    constexpr std::size_t scaled_inverse() const noexcept { return N; }    // W^-1, then h W^-1
    constexpr std::size_t rhs_buffer() const noexcept { return 2 * N; }    // R, then the update
    constexpr std::size_t k2() const noexcept { return 2 * N + n; }
    constexpr std::size_t k3() const noexcept { return 3 * N + n; }        // stage 2, 3 argument
    constexpr std::size_t k4() const noexcept { return 4 * N + n; }        // stage 4 argument
    // Two stretches of N - n doubles that the stages never use; they hold the
    // inversion's pivots and workspace.
    constexpr std::size_t pivot_scratch() const noexcept { return 2 * N + 2 * n; }
    constexpr std::size_t inversion_workspace() const noexcept { return 3 * N + 2 * n; }
    constexpr std::size_t spare_length() const noexcept { return N - n; }
};

// Regions of `work` for one exported call, at the offsets that kestrel.h
// publishes. The non-autonomous solver keeps df/dt at the start point and at
// the midpoint in 2n doubles after J_start; the autonomous one has no such
// regions and everything after J_start moves down by 2n.
struct WorkLayout {
    std::size_t n;
    bool with_time; // SROSN's layout, else SROSA's

    constexpr WorkLayout(std::int32_t equations, bool with_df_dt) noexcept
        : n(static_cast<std::size_t>(equations)), with_time(with_df_dt) {}

    constexpr std::size_t J_start() const noexcept {
        return with_time ? KESTREL_SROSN_J_START(n) : KESTREL_SROSA_J_START(n);
    }
    // SROSN only; SROSA never reads what these point at.
    constexpr std::size_t ft_start() const noexcept { return KESTREL_SROSN_FT_START(n); }
    constexpr std::size_t ft_mid() const noexcept { return KESTREL_SROSN_FT_MID(n); }
    constexpr std::size_t y_full() const noexcept {
        return with_time ? KESTREL_SROSN_Y_FULL(n) : KESTREL_SROSA_Y_FULL(n);
    }
    constexpr std::size_t y_mid() const noexcept {
        return with_time ? KESTREL_SROSN_Y_MID(n) : KESTREL_SROSA_Y_MID(n);
    }
    constexpr std::size_t J_mid() const noexcept {
        return with_time ? KESTREL_SROSN_J_MID(n) : KESTREL_SROSA_J_MID(n);
    }
    constexpr std::size_t y_two_halves() const noexcept {
        return with_time ? KESTREL_SROSN_Y_TWO_HALVES(n) : KESTREL_SROSA_Y_TWO_HALVES(n);
    }
    constexpr std::size_t err_vec() const noexcept {
        return with_time ? KESTREL_SROSN_ERR_VEC(n) : KESTREL_SROSA_ERR_VEC(n);
    }
    // The second half step's window ends the array.
    constexpr std::size_t minimum_length() const noexcept {
        return with_time ? KESTREL_SROSN_WORK_LENGTH(n) : KESTREL_SROSA_WORK_LENGTH(n);
    }
};

} // namespace kestrel::stiff
