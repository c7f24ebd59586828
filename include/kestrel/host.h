/*
 * kestrel/host.h - the host kit's C interface (library libkestrel_host_c).
 *
 * The host kit drives the step libraries to an end time: it lands on t_end
 * exactly, keeps exact statistics, offers per-component tolerances, dense
 * output, events, output times, refused points, finite-difference
 * derivatives and a starting step. This header gives all of it to any
 * language that can call C: C99, usable from C and C++, with no C++ type and
 * no exception crossing it.
 *
 * Conventions:
 *   - Every function that can fail returns an error code: KESTREL_OK (0) or
 *     one of KESTREL_ERROR_*; kestrel_last_error() then gives a message
 *     naming the argument or the cause. A failed call changes nothing (but
 *     a constructor's out pointer, which it sets to NULL).
 *   - Vectors are n doubles, matrices n*n doubles, column-major: entry (i, j),
 *     counted from 0, is element i + j*n. Output buffers belong to the
 *     caller.
 *   - Callbacks return an int: KESTREL_CALLBACK_OK (0) when they wrote their
 *     output; a positive value (KESTREL_CALLBACK_REFUSE) from f, the Jacobian
 *     or df/dt refuses the point, which the kit answers by retrying the step
 *     smaller; a negative value (KESTREL_CALLBACK_ABORT) ends the run at once
 *     with reason KESTREL_STOP_ABORTED. Event functions and observers have no
 *     point to refuse: any nonzero value from them ends the run the same way.
 *     Callbacks must not unwind (C++ exceptions, longjmp) through the kit.
 *   - Every callback gets the user_data pointer given with it, unchanged.
 *
 * Threads: the library keeps no global state but the per-thread message of
 * kestrel_last_error(). Separate integrators may run on separate threads at
 * the same time; one integrator must be used by one thread at a time (it
 * takes no locks). A kestrel_solvers may be shared by any number of
 * integrators on any threads, and freed while they live (they hold it).
 * Callbacks run on the thread that called kestrel_advance_to or
 * kestrel_step, inside that call. Inside its own callbacks an integrator
 * answers the reading functions (state, dense output, statistics, event
 * hits); the functions that run or change it return KESTREL_ERROR_STATE.
 */
#ifndef KESTREL_HOST_H
#define KESTREL_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "kestrel.h"

/* Version of the Kestrel kit this header belongs to, and the ABI of the C
 * interface, which the library's SONAME carries (libkestrel_host_c.so.1). */
#define KESTREL_VERSION_MAJOR 0
#define KESTREL_VERSION_MINOR 1
#define KESTREL_VERSION_PATCH 0
#define KESTREL_VERSION (KESTREL_VERSION_MAJOR * 10000 + KESTREL_VERSION_MINOR * 100 + KESTREL_VERSION_PATCH)
#define KESTREL_HOST_ABI_VERSION 1

#if defined(__GNUC__) && !defined(_WIN32)
#define KESTREL_HOST_API __attribute__((visibility("default")))
#else
#define KESTREL_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes, the return value of every function that can fail. */
#define KESTREL_OK 0
#define KESTREL_ERROR_NULL 1        /* a required pointer argument is NULL */
#define KESTREL_ERROR_ARGUMENT 2    /* an argument is out of range, not finite or the wrong size */
#define KESTREL_ERROR_LOAD 3        /* a library file cannot be loaded or lacks an export */
#define KESTREL_ERROR_UNAVAILABLE 4 /* the method's export is not among the solvers */
#define KESTREL_ERROR_STATE 5       /* not possible now (no step yet, no solution kept, inside a callback) */
#define KESTREL_ERROR_RANGE 6       /* t outside the interval that dense output or the solution covers */
#define KESTREL_ERROR_STOPPED 7     /* the run stopped before t_end: see kestrel_get_stop */
#define KESTREL_ERROR_MEMORY 8      /* out of memory */
#define KESTREL_ERROR_INTERNAL 9    /* an unexpected failure inside the kit */

/* Return values of callbacks. */
#define KESTREL_CALLBACK_OK 0
#define KESTREL_CALLBACK_REFUSE 1 /* any positive value: the point lies outside f's domain */
#define KESTREL_CALLBACK_ABORT (-1) /* any negative value: end the run now */

/* Methods. The automatic ones choose by a stiffness hint: STIFF takes SROSA
 * for an autonomous problem and SROSN otherwise, NONSTIFF takes SENGL. */
#define KESTREL_METHOD_SROSN 1
#define KESTREL_METHOD_SROSA 2
#define KESTREL_METHOD_SENGL 3
#define KESTREL_METHOD_STIFF 4
#define KESTREL_METHOD_NONSTIFF 5

/* Why the last run stopped. REACHED, EVENT and STEP end a run normally
 * (KESTREL_OK); the others make the run's function return
 * KESTREL_ERROR_STOPPED. The state is always the last accepted one. */
#define KESTREL_STOP_NONE 0             /* no run yet, or none since kestrel_reset */
#define KESTREL_STOP_REACHED 1          /* t == t_end */
#define KESTREL_STOP_EVENT 2            /* a terminal event, at its zero */
#define KESTREL_STOP_STEP 3             /* kestrel_step took its one step short of t_end */
#define KESTREL_STOP_STEP_LIMIT 4       /* the step limit of one run */
#define KESTREL_STOP_NO_PROGRESS 5      /* t + h == t */
#define KESTREL_STOP_MINIMUM_STEP 6     /* a rejection at the minimum step */
#define KESTREL_STOP_SINGULAR_MATRIX 7  /* I - hJ could not be inverted */
#define KESTREL_STOP_REFUSED 8          /* callbacks refused points down to the minimum step */
#define KESTREL_STOP_ABORTED 9          /* a callback, event function or observer ended the run */
#define KESTREL_STOP_ZERO_WEIGHT 10     /* a weight atol_i + rtol_i |y_i| is zero (atol_i = 0, y_i = 0) */

/* Event directions, as t advances in the direction of integration (also
 * when integrating backwards): RISING counts zeros where g goes from
 * negative to non-negative, FALLING from positive to non-positive. */
#define KESTREL_DIRECTION_ANY 0
#define KESTREL_DIRECTION_RISING 1
#define KESTREL_DIRECTION_FALLING (-1)

/* The problem's callbacks. f(t, y) into the n doubles of dydt; df/dy at
 * (t, y) into the n*n doubles of J, column-major; df/dt at (t, y) into ft.
 * Each writes every element of its output and leaves y alone. */
typedef int (*kestrel_rhs_fn)(int n, double t, const double* y, double* dydt, void* user_data);
typedef int (*kestrel_jacobian_fn)(int n, double t, const double* y, double* J, void* user_data);
typedef int (*kestrel_time_derivative_fn)(int n, double t, const double* y, double* ft,
                                          void* user_data);
/* The same for an autonomous problem dy/dt = f(y): no time is passed. */
typedef int (*kestrel_autonomous_rhs_fn)(int n, const double* y, double* dydt, void* user_data);
typedef int (*kestrel_autonomous_jacobian_fn)(int n, const double* y, double* J, void* user_data);

/* An event function: g(t, y) into *value. */
typedef int (*kestrel_event_fn)(int n, double t, const double* y, double* value, void* user_data);
/* An observer, called after every accepted step with the new t and y. */
typedef int (*kestrel_observer_fn)(int n, double t, const double* y, void* user_data);

/* The libraries' exports, as kestrel.h declares them. */
typedef void(KESTREL_CALL* kestrel_srosn_export)(KestrelContext, RhsCallback, JacobianCallback,
                                                 TimeDerivativeCallback, const int32_t*,
                                                 const double*, const double*, const double*,
                                                 const double*, double*, double*, double*,
                                                 double*, int32_t*);
typedef void(KESTREL_CALL* kestrel_srosa_export)(KestrelContext, AutonomousRhsCallback,
                                                 AutonomousJacobianCallback, const int32_t*,
                                                 const double*, const double*, const double*,
                                                 const double*, double*, double*, double*,
                                                 double*, int32_t*);
typedef void(KESTREL_CALL* kestrel_sengl_export)(KestrelContext, RhsCallback, const int32_t*,
                                                 const double*, const double*, const double*,
                                                 const double*, double*, double*, double*,
                                                 double*, int32_t*);

/* Counters of an integrator since it was made (kestrel_reset keeps them).
 * New fields are only ever appended (see kestrel_get_statistics). */
typedef struct kestrel_statistics {
    int64_t calls;                       /* library calls */
    int64_t accepted_steps;
    int64_t attempts;                    /* step attempts inside the calls */
    int64_t rejections;
    int64_t halvings;                    /* rejections answered by halving the step */
    int64_t clamps;                      /* rejections answered by the clamp to the minimum step */
    int64_t rhs_evaluations;             /* every f evaluation, whatever it was for */
    int64_t solver_rhs_evaluations;      /* f called by the libraries */
    int64_t fd_rhs_evaluations;          /* f for difference quotients */
    int64_t dense_rhs_evaluations;       /* f at step ends, for dense output */
    int64_t setup_rhs_evaluations;       /* f for the starting step estimate */
    int64_t jacobian_evaluations;        /* Jacobian requests by the libraries */
    int64_t time_derivative_evaluations; /* df/dt requests by the libraries */
    int64_t matrix_inversions;           /* inversions of I - hJ (three per stiff attempt) */
    int64_t refused_points;              /* callbacks that refused a point */
    int64_t failed_minimum_step;         /* calls failed by a rejection at the minimum step */
    int64_t failed_singular;             /* calls failed on a singular iteration matrix */
    int64_t failed_callback;             /* calls failed while callbacks refused points */
    int64_t discarded_steps;             /* accepted by a library, dropped by the kit (a refusal
                                            in the accepted attempt, or an abort) */
} kestrel_statistics;

/* The solver libraries, loaded or linked. */
typedef struct kestrel_solvers kestrel_solvers;
/* One integration: a method, a problem, its state, options and events. */
typedef struct kestrel_integrator kestrel_integrator;

/* ---- Version and messages -------------------------------------------- */

/* KESTREL_VERSION of the library (compare with the header's). */
KESTREL_HOST_API int kestrel_version(void);
/* The same as "major.minor.patch". */
KESTREL_HOST_API const char* kestrel_version_string(void);
/* KESTREL_HOST_ABI_VERSION of the library. */
KESTREL_HOST_API int kestrel_host_abi_version(void);

/* The message of the last failed call on this thread ("" if none); valid
 * until the next call that fails on this thread. */
KESTREL_HOST_API const char* kestrel_last_error(void);
/* Names of codes ("unknown" for a value that is none of them). */
KESTREL_HOST_API const char* kestrel_error_name(int code);
KESTREL_HOST_API const char* kestrel_stop_reason_name(int reason);
KESTREL_HOST_API const char* kestrel_method_name(int method);

/* ---- Solver libraries ------------------------------------------------ */

/* Loads libkestrel_stiff.so and libkestrel_rk.so from `folder` (NULL or ""
 * for the loader's search by name). KESTREL_ERROR_LOAD names the file. */
KESTREL_HOST_API int kestrel_solvers_load(kestrel_solvers** solvers, const char* folder);
/* Loads the given files; either may be NULL, leaving its methods out. */
KESTREL_HOST_API int kestrel_solvers_load_files(kestrel_solvers** solvers, const char* stiff_file,
                                                const char* rk_file);
/* Exports the program linked itself (e.g. &SROSN); any may be NULL. */
KESTREL_HOST_API int kestrel_solvers_from_exports(kestrel_solvers** solvers,
                                                  kestrel_srosn_export srosn,
                                                  kestrel_srosa_export srosa,
                                                  kestrel_sengl_export sengl);
/* *available = 1 when `method` can run on these solvers, else 0. */
KESTREL_HOST_API int kestrel_solvers_have(const kestrel_solvers* solvers, int method,
                                          int* available);
/* Drops the caller's hold; the libraries close when no integrator holds
 * them either. NULL is ignored. */
KESTREL_HOST_API void kestrel_solvers_free(kestrel_solvers* solvers);

/* The thread count of the BLAS the solvers run on, which the BLAS keeps
 * process-wide: threads >= 1, or 0 for the count it had when the solvers
 * were made (its own choice). KESTREL_ERROR_UNAVAILABLE when the BLAS has
 * no run-time setting (the reference BLAS, which runs on the caller's
 * thread, or a serial OpenBLAS). A threaded BLAS makes small problems
 * slower: see kestrel_blas_policy_threads. */
KESTREL_HOST_API int kestrel_set_blas_threads(const kestrel_solvers* solvers, int threads);
/* The count now (0 when the BLAS cannot tell) and, when description is not
 * NULL, a line naming the BLAS, cut to size bytes with its NUL. */
KESTREL_HOST_API int kestrel_get_blas_threads(const kestrel_solvers* solvers, int* threads,
                                              char* description, size_t size);
/* The count the kit's policy takes for a run of n >= 1 equations, as the
 * kestrel command's --blas-threads auto does: one thread below
 * kestrel_blas_policy_crossover() equations, where a threaded BLAS only
 * adds its hand-over cost to each small operation; from there on the
 * BLAS's own choice (its count when the solvers were made), at most four.
 * One when the BLAS cannot tell. Nothing is set: pass the count to
 * kestrel_set_blas_threads. */
KESTREL_HOST_API int kestrel_blas_policy_threads(const kestrel_solvers* solvers, int n,
                                                 int* threads);
/* The fewest equations for which the policy takes more than one thread. */
KESTREL_HOST_API int kestrel_blas_policy_crossover(void);

/* ---- Integrators ----------------------------------------------------- */

/* An integrator for dy/dt = f(t, y), y(t0) = y0 (n doubles). jacobian and
 * time_derivative may be NULL: forward differences of f stand in. SROSA
 * needs an autonomous problem (kestrel_integrator_new_autonomous). The
 * defaults, those of the C++ kit: the plain tolerance eps = 1e-6 with
 * threshold 1, no step bounds, the starting step estimated, at most 100000
 * steps per run. */
KESTREL_HOST_API int kestrel_integrator_new(kestrel_integrator** integrator,
                                            const kestrel_solvers* solvers, int method, int n,
                                            kestrel_rhs_fn f, kestrel_jacobian_fn jacobian,
                                            kestrel_time_derivative_fn time_derivative,
                                            void* user_data, double t0, const double* y0);
/* The same for dy/dt = f(y), whose df/dt is zero; any method. */
KESTREL_HOST_API int kestrel_integrator_new_autonomous(kestrel_integrator** integrator,
                                                       const kestrel_solvers* solvers, int method,
                                                       int n, kestrel_autonomous_rhs_fn f,
                                                       kestrel_autonomous_jacobian_fn jacobian,
                                                       void* user_data, double t0,
                                                       const double* y0);
/* Frees the integrator; NULL is ignored (and so is a call from inside one
 * of its own callbacks). */
KESTREL_HOST_API void kestrel_integrator_free(kestrel_integrator* integrator);

/* ---- Options: between runs, at any time ------------------------------ */

/* Per-component control: a step passes when max_i |err_i| / (atol_i +
 * rtol_i |y_i|) <= 1, with the weights fixed at the step's start. atol and
 * rtol finite and non-negative, not both zero; atol = 0 is pure relative
 * control, which stops a run (KESTREL_STOP_ZERO_WEIGHT) at a step that
 * starts with that component 0. */
KESTREL_HOST_API int kestrel_set_tolerances(kestrel_integrator* integrator, double atol,
                                            double rtol);
/* The same with 1 or n values each. */
KESTREL_HOST_API int kestrel_set_tolerance_vectors(kestrel_integrator* integrator,
                                                   const double* atol, size_t atol_count,
                                                   const double* rtol, size_t rtol_count);
/* The libraries' own error test: eps (positive, finite) on the max norm,
 * relative to max |y| once that reaches threshold (not NaN). */
KESTREL_HOST_API int kestrel_set_plain_tolerance(kestrel_integrator* integrator, double eps,
                                                 double threshold);
/* The first step (finite; its sign is ignored; 0: estimated at the next
 * run, and after a kestrel_reset without a step). */
KESTREL_HOST_API int kestrel_set_initial_step(kestrel_integrator* integrator, double h0);
/* Step magnitudes: 0 <= hmin <= hmax, hmin finite (0: a few ulps of t),
 * hmax > 0 (INFINITY: no bound). */
KESTREL_HOST_API int kestrel_set_step_bounds(kestrel_integrator* integrator, double hmin,
                                             double hmax);
/* Accepted steps allowed per run (>= 1). */
KESTREL_HOST_API int kestrel_set_max_steps(kestrel_integrator* integrator, int64_t max_steps);
/* How closely event zeros are located in t (0: 4 ulps of max(1, |t|)). */
KESTREL_HOST_API int kestrel_set_event_tolerance(kestrel_integrator* integrator,
                                                 double tolerance);
/* Calls observer after every accepted step; NULL removes it. */
KESTREL_HOST_API int kestrel_set_observer(kestrel_integrator* integrator,
                                          kestrel_observer_fn observer, void* user_data);
/* keep != 0: keep every step's interpolant from now on, for
 * kestrel_solution (5n + 3 doubles per step, and for SENGL the f
 * evaluation at each step's end that its dense output costs); 0 keeps no more (those kept stay). */
KESTREL_HOST_API int kestrel_keep_solution(kestrel_integrator* integrator, int keep);
/* record != 0: record every accepted step from now on, its t and y as the
 * observer gets them (n + 1 doubles per step, with or without an
 * observer), for kestrel_recorded_steps: a run's steps without a call per
 * step. It starts a new record, dropping the one held; the record goes on
 * across runs and resets. 0 records no more (the record stays). Running
 * out of memory for the record ends the run (KESTREL_STOP_ABORTED). */
KESTREL_HOST_API int kestrel_record_steps(kestrel_integrator* integrator, int record);

/* An event at the zeros of g(t, y) in `direction` (KESTREL_DIRECTION_*),
 * located on the dense output. terminal_after = 0: every zero is only
 * recorded; N >= 1: zeros from the N-th on end the run there (earlier ones
 * are only recorded). g is evaluated at once at the current state; if it
 * fails there, no event is added (KESTREL_ERROR_ARGUMENT). *index (may be
 * NULL) gets the event's number, counted from 0. */
KESTREL_HOST_API int kestrel_add_event(kestrel_integrator* integrator, kestrel_event_fn g,
                                       void* user_data, int direction, int terminal_after,
                                       size_t* index);

/* ---- Running --------------------------------------------------------- */

/* Steps until t == t_end exactly (backwards when t_end < t), or a terminal
 * event. KESTREL_OK, or KESTREL_ERROR_STOPPED with the reason in
 * kestrel_get_stop and kestrel_stop_message. */
KESTREL_HOST_API int kestrel_advance_to(kestrel_integrator* integrator, double t_end);
/* As kestrel_advance_to(times[count - 1]), writing the state at each of the
 * `count` times (monotone, from t onwards) into y_out[k*n ... k*n + n-1].
 * *written (may be NULL) gets the number of times written, also when the
 * run stops early. */
KESTREL_HOST_API int kestrel_advance_to_times(kestrel_integrator* integrator, const double* times,
                                              size_t count, double* y_out, size_t* written);
/* One accepted step towards t_end, never past it (stop reason STEP, or
 * REACHED when it lands on t_end, or EVENT). */
KESTREL_HOST_API int kestrel_step(kestrel_integrator* integrator, double t_end);
/* Continues from a new state (t, y), e.g. after an impulse at an event:
 * the events are evaluated there (if one fails, nothing changes), the last
 * step is forgotten (no dense output until the next step); options,
 * statistics, hits and the kept solution go on. h is the step tried next;
 * 0 takes the initial step option, or the estimate. Resetting to the (t, y,
 * h) of kestrel_get_state continues bit for bit as the run would have, so
 * a host may checkpoint and restart. */
KESTREL_HOST_API int kestrel_reset(kestrel_integrator* integrator, double t, const double* y,
                                   double h);

/* ---- State and results ----------------------------------------------- */

/* The current time, state (n doubles) and step to try next; any pointer
 * may be NULL. */
KESTREL_HOST_API int kestrel_get_state(const kestrel_integrator* integrator, double* t, double* y,
                                       double* h);
KESTREL_HOST_API int kestrel_get_size(const kestrel_integrator* integrator, int* n);
/* The method running (an automatic choice resolved). */
KESTREL_HOST_API int kestrel_get_method(const kestrel_integrator* integrator, int* method);

/* The state at t within the last accepted step, from its dense output, into
 * y_out (n doubles); at the step's ends exactly the states kept there.
 * KESTREL_ERROR_STATE before any step (or after a reset),
 * KESTREL_ERROR_RANGE outside the step. The first use after a step costs
 * one f evaluation. */
KESTREL_HOST_API int kestrel_dense(kestrel_integrator* integrator, double t, double* y_out);
/* The last accepted step's interval, from t0 at its start to t1 = the
 * current t (t1 < t0 backwards; after a terminal event t1 is the event's
 * zero); either pointer may be NULL. */
KESTREL_HOST_API int kestrel_step_interval(const kestrel_integrator* integrator, double* t0,
                                           double* t1);

/* The whole-run solution (kestrel_keep_solution) at any t within the steps
 * kept, into y_out; the same values, bit for bit, as kestrel_dense gave
 * over each step. */
KESTREL_HOST_API int kestrel_solution(kestrel_integrator* integrator, double t, double* y_out);
/* The interval the kept steps cover; either pointer may be NULL. */
KESTREL_HOST_API int kestrel_solution_interval(const kestrel_integrator* integrator,
                                               double* t_first, double* t_last);

/* The number of steps recorded (kestrel_record_steps; 0 before any). */
KESTREL_HOST_API int kestrel_recorded_step_count(const kestrel_integrator* integrator,
                                                 size_t* count);
/* Copies the recorded steps in the order they were taken: step k's t into
 * t_out[k] and its y into y_out[k*n ... k*n + n-1]. capacity is the number
 * of steps the buffers hold: below the count recorded it is
 * KESTREL_ERROR_ARGUMENT, with nothing written. Either buffer (not both)
 * may be NULL. */
KESTREL_HOST_API int kestrel_recorded_steps(const kestrel_integrator* integrator, double* t_out,
                                            double* y_out, size_t capacity);

/* Event zeros recorded so far, in the order they occurred (at one t, by
 * event number: a terminal zero ends the run once every zero at its t is
 * recorded). */
KESTREL_HOST_API int kestrel_event_hit_count(const kestrel_integrator* integrator, size_t* count);
/* Hit k: its event's number, t and y (n doubles); pointers may be NULL. */
KESTREL_HOST_API int kestrel_event_hit(const kestrel_integrator* integrator, size_t k,
                                       size_t* event, double* t, double* y);

/* Copies the first `size` bytes of the statistics (size <= sizeof
 * (kestrel_statistics); pass sizeof *stats). */
KESTREL_HOST_API int kestrel_get_statistics(const kestrel_integrator* integrator,
                                            kestrel_statistics* stats, size_t size);

/* Why the last run stopped (KESTREL_STOP_*) and, for EVENT, which event;
 * either pointer may be NULL. */
KESTREL_HOST_API int kestrel_get_stop(const kestrel_integrator* integrator, int* reason,
                                      size_t* event);
/* The last run's message, naming t and h ("" before any run or for NULL).
 * Valid until the integrator runs again or is freed. */
KESTREL_HOST_API const char* kestrel_stop_message(const kestrel_integrator* integrator);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KESTREL_HOST_H */
