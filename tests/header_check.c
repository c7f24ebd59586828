/* The public header compiles as strict C99: every declaration and every macro
 * is used, the work macros are integer constant expressions, and a host that
 * reads `work` at the published offsets after a call finds what they are
 * documented to hold. */
#include "kestrel.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>

/* C99 has no static_assert: an array of negative size stops the compiler. */
#define HEADER_CHECK(name, condition) typedef char header_check_##name[(condition) ? 1 : -1]

HEADER_CHECK(srosn_length, KESTREL_SROSN_WORK_LENGTH(2) == 6 * 4 + 6 * 2);
HEADER_CHECK(srosa_length, KESTREL_SROSA_WORK_LENGTH(2) == 6 * 4 + 4 * 2);
HEADER_CHECK(sengl_length, KESTREL_SENGL_WORK_LENGTH(2) == 7 * 2);
HEADER_CHECK(step_window, KESTREL_STIFF_STEP_WINDOW_LENGTH(2) == 4 * 4 + 2 * 2);
HEADER_CHECK(stiff_limit, (long long)KESTREL_STIFF_MAX_EQUATIONS * KESTREL_STIFF_MAX_EQUATIONS <=
                              2147483647LL);

enum { N_EQ = 2 };
static const double y0[N_EQ] = {1.0, 0.5};
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "header check failed: %s\n", what);
        ++failures;
    }
}

/* y' = -y, J = -I, df/dt = 0, in both forms. */
static void KESTREL_CALL rhs(KestrelContext c, const int32_t* n, const double* t, const double* y,
                             double* dydt) {
    (void)c, (void)t;
    for (int32_t i = 0; i < *n; ++i) dydt[i] = -y[i];
}
static void KESTREL_CALL jac(KestrelContext c, const int32_t* n, const double* t, const double* y,
                             double* J) {
    (void)c, (void)t, (void)y;
    for (int32_t i = 0; i < *n * *n; ++i) J[i] = i % (*n + 1) == 0 ? -1.0 : 0.0;
}
static void KESTREL_CALL dfdt(KestrelContext c, const int32_t* n, const double* t, const double* y,
                              double* ft) {
    (void)c, (void)t, (void)y;
    for (int32_t i = 0; i < *n; ++i) ft[i] = 0.0;
}
static void KESTREL_CALL autonomous_rhs(KestrelContext c, const int32_t* n, const double* y,
                                        double* dydt) {
    rhs(c, n, NULL, y, dydt);
}
static void KESTREL_CALL autonomous_jac(KestrelContext c, const int32_t* n, const double* y,
                                        double* J) {
    jac(c, n, NULL, y, J);
}

/* |a - b| within `rel` of |b|. */
static int near(double a, double b, double rel) { return fabs(a - b) <= rel * fabs(b); }

/* The stiff regions of one accepted call of step h from y0 at t = 0. The
 * results of a step h, h/2 and two steps h/2 lie within 1e-5 of exp(-h) y0:
 * the local error of an order-4 step of 0.1 is about 1e-6. The error vector
 * is (y_two_halves - y_full) / 15 up to a few ulps of the operands. */
static void check_stiff(const double* work, const double* y, double h, size_t J_start,
                        size_t J_mid, size_t y_full, size_t y_mid, size_t y_two_halves,
                        size_t err_vec) {
    for (size_t k = 0; k < (size_t)N_EQ * N_EQ; ++k) {
        const double diagonal = k % (N_EQ + 1) == 0 ? -1.0 : 0.0;
        check(work[J_start + k] == diagonal, "J_start holds J at the start");
        check(work[J_mid + k] == diagonal, "J_mid holds J at the midpoint");
    }
    for (size_t i = 0; i < N_EQ; ++i) {
        check(work[y_two_halves + i] == y[i], "y_two_halves is the accepted result");
        check(near(work[y_full + i], exp(-h) * y0[i], 1e-5), "y_full is the full step");
        check(near(work[y_mid + i], exp(-h / 2) * y0[i], 1e-5), "y_mid is the first half step");
        const double expected = (y[i] - work[y_full + i]) / 15.0;
        check(fabs(work[err_vec + i] - expected) <= 1e-15 * (fabs(y[i]) + fabs(work[y_full + i])),
              "err_vec is (y_two_halves - y_full) / 15");
    }
}

int main(void) {
    RhsCallback f = rhs;
    JacobianCallback j = jac;
    TimeDerivativeCallback d = dfdt;
    AutonomousRhsCallback fa = autonomous_rhs;
    AutonomousJacobianCallback ja = autonomous_jac;
    const int32_t n = N_EQ;
    const double hmin = 1e-9, hmax = 1.0, eps = 1e-6, threshold = 1.0, h0 = 0.1;
    double work[KESTREL_SROSN_WORK_LENGTH(N_EQ)];
    double y[N_EQ], t, h;
    int32_t status;

    y[0] = y0[0], y[1] = y0[1], t = 0.0, h = h0, status = -1;
    SROSN((KestrelContext)NULL, f, j, d, &n, &hmin, &hmax, &eps, &threshold, y, &t, &h, work,
          &status);
    check(status == KESTREL_STATUS_OK && t == h0, "SROSN accepts the first attempt");
    check_stiff(work, y, h0, KESTREL_SROSN_J_START(n), KESTREL_SROSN_J_MID(n),
                KESTREL_SROSN_Y_FULL(n), KESTREL_SROSN_Y_MID(n), KESTREL_SROSN_Y_TWO_HALVES(n),
                KESTREL_SROSN_ERR_VEC(n));
    for (size_t i = 0; i < N_EQ; ++i) {
        check(work[KESTREL_SROSN_FT_START(n) + i] == 0.0, "ft_start holds df/dt at the start");
        check(work[KESTREL_SROSN_FT_MID(n) + i] == 0.0, "ft_mid holds df/dt at the midpoint");
    }

    y[0] = y0[0], y[1] = y0[1], t = 0.0, h = h0, status = -1;
    SROSA((KestrelContext)NULL, fa, ja, &n, &hmin, &hmax, &eps, &threshold, y, &t, &h, work,
          &status);
    check(status == KESTREL_STATUS_OK && t == h0, "SROSA accepts the first attempt");
    check_stiff(work, y, h0, KESTREL_SROSA_J_START(n), KESTREL_SROSA_J_MID(n),
                KESTREL_SROSA_Y_FULL(n), KESTREL_SROSA_Y_MID(n), KESTREL_SROSA_Y_TWO_HALVES(n),
                KESTREL_SROSA_ERR_VEC(n));

    /* SENGL: K1 = h f(y0) is one exact product; the other stage increments
     * lie within 2h of it relatively, as each stage argument lies within h
     * of y0; the estimate E of a step this easy is far below eps. */
    y[0] = y0[0], y[1] = y0[1], t = 0.0, h = h0, status = -1;
    SENGL((KestrelContext)NULL, f, &n, &hmin, &hmax, &eps, &threshold, y, &t, &h, work, &status);
    check(status == KESTREL_STATUS_OK && t == h0, "SENGL accepts the first attempt");
    for (size_t i = 0; i < N_EQ; ++i) {
        const double k1 = h0 * -y0[i];
        check(work[KESTREL_SENGL_K1(n) + i] == k1, "K1 is h f(t, y)");
        check(near(work[KESTREL_SENGL_K3(n) + i], k1, 2 * h0), "K3 is a stage increment");
        check(near(work[KESTREL_SENGL_K4(n) + i], k1, 2 * h0), "K4 is a stage increment");
        check(near(work[KESTREL_SENGL_K5(n) + i], k1, 2 * h0), "K5 is a stage increment");
        check(near(work[KESTREL_SENGL_K6(n) + i], k1, 2 * h0), "K6 is a stage increment");
        check(work[KESTREL_SENGL_Y5(n) + i] == y[i], "y5 is the accepted result");
        check(fabs(work[KESTREL_SENGL_E(n) + i]) < eps, "E is the error estimate");
    }
    check(KESTREL_SENGL_E(n) + N_EQ == KESTREL_SENGL_WORK_LENGTH(n), "E ends SENGL's work");
    return failures == 0 ? 0 : 1;
}
