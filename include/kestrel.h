/*
 * kestrel.h - public interface of the Kestrel step-function ODE libraries.
 *
 *   libkestrel_stiff: SROSN (non-autonomous) and SROSA (autonomous), one
 *                     accepted step of a four-stage order-4 Rosenbrock method
 *                     with step-doubling error control per call.
 *   libkestrel_rk:    SENGL, one accepted step of England's six-stage
 *                     Runge-Kutta pair of orders 4 and 5 per call.
 *
 * Every call advances dy/dt = f(t, y) by one accepted adaptive step. The host
 * keeps the whole state (y, t, h, the tolerances and a scratch array `work`)
 * and receives callbacks for f and its derivatives on its own thread, inside
 * the call. The libraries keep nothing between calls, allocate nothing and
 * print nothing.
 *
 * Conventions shared by all exports:
 *   - every scalar except `context` and the callbacks is passed by pointer;
 *   - matrices are n*n doubles, column-major, packed: entry (i, j), counted
 *     from 0, is element i + j*n;
 *   - the sign of h is the direction of integration; hmin and hmax are used
 *     by magnitude only;
 *   - on success y, t and h hold the new state, the new time and the step
 *     proposed for the next call; on failure y and t are unchanged.
 */
#ifndef KESTREL_H
#define KESTREL_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every export and every callback: stdcall on 32-bit
 * x86 (the callee removes its arguments), the platform default elsewhere. */
#if defined(__i386__) || defined(_M_IX86)
#if defined(_MSC_VER)
#define KESTREL_CALL __stdcall
#else
#define KESTREL_CALL __attribute__((stdcall))
#endif
#else
#define KESTREL_CALL
#endif

/* Exports are published with default visibility on ELF; on Windows the export
 * table (plain and decorated names, ordinals) comes from a .def file. */
#if defined(_WIN32)
#define KESTREL_API
#elif defined(__GNUC__)
#define KESTREL_API __attribute__((visibility("default")))
#else
#define KESTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque word handed unchanged to every callback: 32 bits on 32-bit x86,
 * pointer-sized on 64-bit targets, so a host may pass a pointer to its data. */
typedef uintptr_t KestrelContext;

/* Status values: the only two values an export writes to `status`. */
#define KESTREL_STATUS_OK 0
#define KESTREL_STATUS_FAILURE 65

/* Callbacks. Each must write every element of its output, which is not
 * cleared beforehand; it returns nothing and cannot report a failure. */

/* f(t, y) into the n doubles of dydt. */
typedef void(KESTREL_CALL* RhsCallback)(KestrelContext context, const int32_t* n,
                                        const double* t, const double* y, double* dydt);
/* df/dy at (t, y) into the n*n doubles of J, column-major. */
typedef void(KESTREL_CALL* JacobianCallback)(KestrelContext context, const int32_t* n,
                                             const double* t, const double* y, double* J);
/* df/dt at (t, y) into the n doubles of ft. */
typedef void(KESTREL_CALL* TimeDerivativeCallback)(KestrelContext context, const int32_t* n,
                                                   const double* t, const double* y, double* ft);
/* f(y) into dydt; no time is passed. */
typedef void(KESTREL_CALL* AutonomousRhsCallback)(KestrelContext context, const int32_t* n,
                                                  const double* y, double* dydt);
/* df/dy at y into J, column-major; no time is passed. */
typedef void(KESTREL_CALL* AutonomousJacobianCallback)(KestrelContext context, const int32_t* n,
                                                       const double* y, double* J);

/*
 * The `work` contract. All counts are doubles and computed in size_t, so that
 * large n does not overflow where size_t has 64 bits; N stands for n*n. (With
 * a 32-bit size_t the stiff lengths exceed it from n = 26755 on, where such
 * an array would not fit the address space anyway: a 32-bit host checks n
 * before it sizes work.)
 *
 * The stiff solver takes at most KESTREL_STIFF_MAX_EQUATIONS equations: the
 * BLAS and LAPACK calls on n x n matrices receive n*n as a 32-bit int.
 */
#define KESTREL_STIFF_MAX_EQUATIONS 46340

#define KESTREL_SQUARE_(n) ((size_t)(n) * (size_t)(n))
/* Offset `squares`*N + `time_terms` + `vectors`*n of a stiff region. */
#define KESTREL_STIFF_OFFSET_(n, time_terms, squares, vectors) \
    ((size_t)(squares) * KESTREL_SQUARE_(n) + (size_t)(time_terms) + (size_t)(vectors) * (size_t)(n))

/* One stiff step computation's window: 4N + 2n doubles, its result in the
 * first n. The last window (the second half step) ends the array. */
#define KESTREL_STIFF_STEP_WINDOW_LENGTH(n) KESTREL_STIFF_OFFSET_(n, 0, 4, 2)

/* Regions a host may read when an SROSN call returns (the last attempt's):
 * J and df/dt at the start point, the full-step result, the first half step's
 * result, J and df/dt at the midpoint, the two-half-step result and the
 * error vector (y_two_halves - y_full) / 15. SROSN keeps df/dt in the 2n
 * doubles after J_start, so its later regions lie 2n further on than SROSA's. */
#define KESTREL_SROSN_J_START(n) ((size_t)0)
#define KESTREL_SROSN_FT_START(n) KESTREL_STIFF_OFFSET_(n, 0, 1, 0)
#define KESTREL_SROSN_FT_MID(n) KESTREL_STIFF_OFFSET_(n, 0, 1, 1)
#define KESTREL_SROSN_Y_FULL(n) KESTREL_STIFF_OFFSET_(n, 2 * (size_t)(n), 1, 0)
#define KESTREL_SROSN_Y_MID(n) KESTREL_STIFF_OFFSET_(n, 2 * (size_t)(n), 1, 1)
#define KESTREL_SROSN_J_MID(n) KESTREL_STIFF_OFFSET_(n, 2 * (size_t)(n), 1, 2)
#define KESTREL_SROSN_Y_TWO_HALVES(n) KESTREL_STIFF_OFFSET_(n, 2 * (size_t)(n), 2, 2)
#define KESTREL_SROSN_ERR_VEC(n) KESTREL_STIFF_OFFSET_(n, 2 * (size_t)(n), 2, 3)
#define KESTREL_SROSN_WORK_LENGTH(n) (KESTREL_SROSN_Y_TWO_HALVES(n) + KESTREL_STIFF_STEP_WINDOW_LENGTH(n))

/* The same regions for SROSA, which has no df/dt. */
#define KESTREL_SROSA_J_START(n) ((size_t)0)
#define KESTREL_SROSA_Y_FULL(n) KESTREL_STIFF_OFFSET_(n, 0, 1, 0)
#define KESTREL_SROSA_Y_MID(n) KESTREL_STIFF_OFFSET_(n, 0, 1, 1)
#define KESTREL_SROSA_J_MID(n) KESTREL_STIFF_OFFSET_(n, 0, 1, 2)
#define KESTREL_SROSA_Y_TWO_HALVES(n) KESTREL_STIFF_OFFSET_(n, 0, 2, 2)
#define KESTREL_SROSA_ERR_VEC(n) KESTREL_STIFF_OFFSET_(n, 0, 2, 3)
#define KESTREL_SROSA_WORK_LENGTH(n) (KESTREL_SROSA_Y_TWO_HALVES(n) + KESTREL_STIFF_STEP_WINDOW_LENGTH(n))

/* SENGL's seven regions of n doubles, as the last attempt leaves them: the
 * stage increments K1, K6 (region 1 held K2 until stage 6), K3, K4, K5, the
 * fifth-order solution y5 and the error estimate E = y5 - y4. */
#define KESTREL_SENGL_K1(n) ((size_t)0)
#define KESTREL_SENGL_K6(n) ((size_t)1 * (size_t)(n))
#define KESTREL_SENGL_K3(n) ((size_t)2 * (size_t)(n))
#define KESTREL_SENGL_K4(n) ((size_t)3 * (size_t)(n))
#define KESTREL_SENGL_K5(n) ((size_t)4 * (size_t)(n))
#define KESTREL_SENGL_Y5(n) ((size_t)5 * (size_t)(n))
#define KESTREL_SENGL_E(n) ((size_t)6 * (size_t)(n))
#define KESTREL_SENGL_WORK_LENGTH(n) ((size_t)7 * (size_t)(n))

/*
 * SROSN: one accepted Rosenbrock step of a non-autonomous stiff system.
 * Sets *status to KESTREL_STATUS_FAILURE and touches nothing else when
 * *n < 1 or *n > KESTREL_STIFF_MAX_EQUATIONS.
 */
KESTREL_API void KESTREL_CALL SROSN(
    KestrelContext context,                 /* handed to every callback */
    RhsCallback rhs,                        /* f(t, y) */
    JacobianCallback jacobian,              /* df/dy(t, y) */
    TimeDerivativeCallback time_derivative, /* df/dt(t, y) */
    const int32_t* n,                       /* number of equations */
    const double* hmin,                     /* smallest step magnitude of a retry */
    const double* hmax,                     /* largest step magnitude that growth proposes */
    const double* eps,                      /* tolerance for the error measure */
    const double* threshold,                /* solution size from which the error is relative */
    double* y,                              /* in: state at t; out: state at the new t */
    double* t,                              /* in: time; out: advanced by the step taken */
    double* h,                              /* in: step to try; out: proposal for the next call */
    double* work,                           /* scratch, KESTREL_SROSN_WORK_LENGTH(n) doubles */
    int32_t* status);                       /* out: KESTREL_STATUS_OK or _FAILURE */

/*
 * SROSA: as SROSN for an autonomous system dy/dt = f(y); no time reaches the
 * callbacks and t is only advanced.
 */
KESTREL_API void KESTREL_CALL SROSA(
    KestrelContext context,              /* handed to every callback */
    AutonomousRhsCallback rhs,           /* f(y) */
    AutonomousJacobianCallback jacobian, /* df/dy(y) */
    const int32_t* n,                    /* number of equations */
    const double* hmin,                  /* smallest step magnitude of a retry */
    const double* hmax,                  /* largest step magnitude that growth proposes */
    const double* eps,                   /* tolerance for the error measure */
    const double* threshold,             /* solution size from which the error is relative */
    double* y,                           /* in: state; out: state at the new t */
    double* t,                           /* in: time; out: advanced by the step taken */
    double* h,                           /* in: step to try; out: proposal for the next call */
    double* work,                        /* scratch, KESTREL_SROSA_WORK_LENGTH(n) doubles */
    int32_t* status);                    /* out: KESTREL_STATUS_OK or _FAILURE */

/*
 * SENGL: one accepted step of England's explicit 4(5) pair for dy/dt = f(t, y),
 * keeping the fifth-order solution; the error estimate is its difference to
 * the fourth-order one. Unlike SROSN/SROSA, an error equal to eps is rejected
 * and an error equal to eps/32 still lets the step grow. Sets *status to
 * KESTREL_STATUS_FAILURE and touches nothing else when *n < 1.
 */
KESTREL_API void KESTREL_CALL SENGL(
    KestrelContext context,  /* handed to every callback */
    RhsCallback rhs,         /* f(t, y) */
    const int32_t* n,        /* number of equations */
    const double* hmin,      /* smallest step magnitude of a retry */
    const double* hmax,      /* largest step magnitude that growth proposes */
    const double* eps,       /* tolerance for the error measure */
    const double* threshold, /* solution size from which the error is relative */
    double* y,               /* in: state at t; out: state at the new t */
    double* t,               /* in: time; out: advanced by the step taken */
    double* h,               /* in: step to try; out: proposal for the next call */
    double* work,            /* scratch, KESTREL_SENGL_WORK_LENGTH(n) doubles */
    int32_t* status);        /* out: KESTREL_STATUS_OK or _FAILURE */

#ifdef __cplusplus
} /* extern "C" */

namespace kestrel {
inline constexpr int32_t STATUS_OK = KESTREL_STATUS_OK;
inline constexpr int32_t STATUS_FAILURE = KESTREL_STATUS_FAILURE;
} // namespace kestrel
#endif

#endif /* KESTREL_H */
