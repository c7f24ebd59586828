// One step of the four-stage Rosenbrock scheme from (t, y) with step h:
// W = I - hJ is built and inverted in the step block, M = h W^-1, and each
// stage costs one f evaluation and one matrix-vector product with M.
#pragma once

#include <cstdint>

#include "add_identity.hpp"
#include "blas.hpp"
#include "invert_matrix.hpp"
#include "kestrel.h"
#include "tableau.hpp"
#include "work_layout.hpp"

namespace kestrel::stiff {

// Takes one step into step_block[0, n). y, t, J and ft are only read and lie
// outside the block; nothing outside step_block[0, 4N + 2n) and status is
// written. On an iteration matrix that cannot be inverted, status is
// STATUS_FAILURE and the step returns before any f evaluation. For the
// autonomous variant t and ft are not read.
template <class Problem>
void rosenbrock_step(const Problem& problem, std::int32_t n, const double* y, const double* t,
                     const double* J, const double* ft, double h, double* step_block,
                     std::int32_t* status) {
    namespace tb = tableau;
    const StepBlock block(n);
    const int N = n * n; // fits: n <= max_equations
    double* const W = step_block + block.iteration_matrix();
    double* const M = step_block + block.scaled_inverse();
    double* const R = step_block + block.rhs_buffer();
    double* const k1 = step_block + block.iteration_matrix();
    double* const k2 = step_block + block.k2();
    double* const k3 = step_block + block.k3();
    double* const k4 = step_block + block.k4();

    blas::copy(N, J, W);
    blas::scal(N, -h, W);
    add_identity(n, W);
    const InversionScratch scratch{
        reinterpret_cast<int*>(step_block + block.pivot_scratch()),
        step_block + block.inversion_workspace(), static_cast<int>(block.spare_length())};
    invert_matrix(n, W, M, scratch, status);
    if (*status != STATUS_OK) {
        return;
    }
    blas::scal(N, h, M);

    // k := M (f(t_stage, Y) + h ft); R holds f. k may overwrite Y: Y is
    // consumed by f before the product is formed.
    const auto stage = [&](const double* t_stage, const double* Y, double* k) {
        problem.f(t_stage, Y, R);
        if constexpr (Problem::has_time) {
            blas::axpy(n, h, ft, R);
        }
        blas::gemv_n(n, M, R, k);
    };

    // Stage times, each in its own temporary; t itself is never changed.
    double t2 = 0.0, t3 = 0.0, t4 = 0.0;
    if constexpr (Problem::has_time) {
        t2 = *t + tb::c2 * h; // t - h
        t3 = h * tb::c3 + *t;
        t4 = *t + tb::c4 * h; // t + h
    }

    stage(t, y, k1); // k1 overwrites the first n entries of W, no longer needed

    blas::copy(n, y, k3);
    blas::axpy(n, tb::a21, k1, k3);
    stage(&t2, k3, k2);

    blas::copy(n, y, k3);
    blas::axpy(n, tb::a31, k1, k3);
    blas::axpy(n, tb::a32, k2, k3);
    stage(&t3, k3, k3);

    blas::copy(n, y, k4);
    blas::axpy(n, tb::a41, k1, k4);
    blas::axpy(n, tb::a42, k2, k4);
    blas::axpy(n, tb::a43, k3, k4);
    stage(&t4, k4, k4);

    blas::copy(n, y, R);
    blas::axpy(n, tb::b1, k1, R);
    blas::axpy(n, tb::b2, k2, R);
    blas::axpy(n, tb::b3, k3, R);
    blas::axpy(n, tb::b4, k4, R);
    blas::copy(n, R, step_block);
}

} // namespace kestrel::stiff
