// One attempt of England's 4(5) pair: six stages, the error estimate and the
// fifth-order solution, all in the caller's work array.
#pragma once

#include <algorithm>
#include <cstddef>

#include "blas.hpp"
#include "england_tableau.hpp"
#include "kestrel.h"

namespace kestrel::rk {

// The seven regions of n doubles in `work`, at the offsets that kestrel.h
// publishes for what they hold on return. Region 1 holds K2 until stage 6
// has used it, then K6; region 5 receives every f evaluation and at the end
// y5; region 6 holds the stage arguments and at the end E.
struct Regions {
    double* K1;
    double* K2_then_K6;
    double* K3;
    double* K4;
    double* K5;
    double* D_then_y5;
    double* Y_then_E;

    Regions(double* work, std::size_t n)
        : K1(work + KESTREL_SENGL_K1(n)),
          K2_then_K6(work + KESTREL_SENGL_K6(n)),
          K3(work + KESTREL_SENGL_K3(n)),
          K4(work + KESTREL_SENGL_K4(n)),
          K5(work + KESTREL_SENGL_K5(n)),
          D_then_y5(work + KESTREL_SENGL_Y5(n)),
          Y_then_E(work + KESTREL_SENGL_E(n)) {}
};

// Makes one attempt with step h from (t, y): f is called six times, in stage
// order, always into region 5, and receives the caller's own n pointer. Every
// K region starts from zero at each attempt, so the content of `work` on
// entry has no influence.
inline void england_attempt(KestrelContext context, RhsCallback rhs, const int* caller_n,
                            const double* y, const double* t, double h, double* work) {
    namespace tb = tableau;
    const int n = *caller_n;
    const std::size_t un = static_cast<std::size_t>(n);
    std::fill_n(work, KESTREL_SENGL_WORK_LENGTH(un), 0.0);
    const Regions r(work, un);
    double* const D = r.D_then_y5;
    double* const Y = r.Y_then_E;

    // Stage times, the product first and t added to it; stage 4 is t + h.
    const double t2 = tb::c2 * h + *t;
    const double t3 = tb::c3 * h + *t;
    const double t4 = *t + h;
    const double t5 = tb::c5 * h + *t;
    const double t6 = tb::c6 * h + *t;

    rhs(context, caller_n, t, y, D);
    blas::axpy(n, h, D, r.K1);

    blas::copy(n, y, Y);
    blas::axpy(n, tb::a21, r.K1, Y);
    rhs(context, caller_n, &t2, Y, D);
    blas::axpy(n, h, D, r.K2_then_K6);

    blas::copy(n, y, Y);
    blas::axpy(n, tb::a31, r.K1, Y);
    blas::axpy(n, tb::a32, r.K2_then_K6, Y);
    rhs(context, caller_n, &t3, Y, D);
    blas::axpy(n, h, D, r.K3);

    blas::copy(n, y, Y);
    blas::axpy(n, tb::a42, r.K2_then_K6, Y);
    blas::axpy(n, tb::a43, r.K3, Y);
    rhs(context, caller_n, &t4, Y, D);
    blas::axpy(n, h, D, r.K4);

    blas::copy(n, y, Y);
    blas::axpy(n, tb::a51, r.K1, Y);
    blas::axpy(n, tb::a52, r.K2_then_K6, Y);
    blas::axpy(n, tb::a54, r.K4, Y);
    rhs(context, caller_n, &t5, Y, D);
    blas::axpy(n, h, D, r.K5);

    blas::copy(n, y, Y);
    blas::axpy(n, tb::a61, r.K1, Y);
    blas::axpy(n, tb::a62, r.K2_then_K6, Y);
    blas::axpy(n, tb::a63, r.K3, Y);
    blas::axpy(n, tb::a64, r.K4, Y);
    blas::axpy(n, tb::a65, r.K5, Y);
    rhs(context, caller_n, &t6, Y, D);
    blas::copy(n, D, r.K2_then_K6); // K6 over K2, which no later sum needs
    blas::scal(n, h, r.K2_then_K6);

    double* const E = r.Y_then_E;
    blas::copy(n, r.K1, E);
    blas::scal(n, tb::e1, E);
    blas::axpy(n, tb::e3, r.K3, E);
    blas::axpy(n, tb::e4, r.K4, E);
    blas::axpy(n, tb::e5, r.K5, E);
    blas::axpy(n, tb::e6, r.K2_then_K6, E);

    double* const y5 = r.D_then_y5;
    blas::copy(n, y, y5);
    blas::axpy(n, tb::b1, r.K1, y5);
    blas::axpy(n, tb::b4, r.K4, y5);
    blas::axpy(n, tb::b5, r.K5, y5);
    blas::axpy(n, tb::b6, r.K2_then_K6, y5);
}

} // namespace kestrel::rk
