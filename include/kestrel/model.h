/*
 * kestrel/model.h - a compiled model as a plug-in: the descriptor that a
 * shared library exports so that the kestrel command and the model loader of
 * the host kit can solve its system dy/dt = f(t, y; p).
 *
 * A plug-in exports one function,
 *
 *     KESTREL_MODEL_EXPORT const KestrelModel* kestrel_model(void);
 *
 * returning a descriptor that stays valid, unchanged, for as long as the
 * library is loaded. The loader checks `version` and `size` first and refuses
 * a descriptor of another version or of a smaller size than its own, then
 * checks n against the names and the time span, and only then calls anything.
 *
 * Every callback receives n, the time, the state, the parameter vector (the
 * defaults of the descriptor or the values a user set, parameter_count
 * doubles) and the descriptor's `user` pointer. It writes its whole output
 * and returns 0, or returns any other value to refuse the point (for
 * instance a state outside the domain of f): the integrator then retries
 * with a smaller step. Callbacks may be called from several threads at once,
 * each integration on its own thread, with distinct outputs; a plug-in that
 * keeps state behind `user` must guard it.
 *
 * Matrices are column-major: entry (i, j) of the n x n Jacobian, counted
 * from 0, is J[i + j*n] = df_i/dy_j.
 *
 * The callbacks use the platform's default C calling convention, which is
 * what Fortran's bind(c) produces too.
 */
#ifndef KESTREL_MODEL_H
#define KESTREL_MODEL_H

#include <stdint.h>

#if defined(_WIN32)
#define KESTREL_MODEL_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define KESTREL_MODEL_EXPORT __attribute__((visibility("default")))
#else
#define KESTREL_MODEL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The layout described here. A change to the descriptor or to the callbacks
 * changes the version; a loader refuses every other version. */
#define KESTREL_MODEL_VERSION 1

/* The name of the function a plug-in exports. */
#define KESTREL_MODEL_SYMBOL "kestrel_model"

/* f(t, y; p) into the n doubles of dydt. */
typedef int (*KestrelModelRhs)(int32_t n, double t, const double* y, const double* p,
                               void* user, double* dydt);
/* df/dy at (t, y; p) into the n*n doubles of J, column-major. */
typedef int (*KestrelModelJacobian)(int32_t n, double t, const double* y, const double* p,
                                    void* user, double* J);
/* df/dt at (t, y; p) into the n doubles of ft. */
typedef int (*KestrelModelTimeDerivative)(int32_t n, double t, const double* y,
                                          const double* p, void* user, double* ft);

typedef struct KestrelModel {
    int32_t version;                 /* KESTREL_MODEL_VERSION */
    int32_t size;                    /* sizeof(KestrelModel) */
    const char* name;                /* short name, e.g. "lotka" */
    const char* description;         /* one line, or NULL */
    int32_t n;                       /* number of equations, at least 1 */
    int32_t parameter_count;         /* may be 0 */
    const char* const* variable_names;  /* n names, then a NULL pointer */
    const double* initial_values;       /* n values at t0 */
    const char* const* parameter_names; /* parameter_count names, then NULL (may be
                                           NULL when parameter_count is 0) */
    const double* parameter_defaults;   /* parameter_count values */
    double t0;                       /* start of the time span */
    double t_end;                    /* end of the time span */
    int32_t stiff;                   /* hint: nonzero for a stiff system */
    int32_t autonomous;              /* nonzero when f and df/dy do not depend on t */
    KestrelModelRhs rhs;             /* required */
    KestrelModelJacobian jacobian;   /* NULL: finite differences */
    KestrelModelTimeDerivative time_derivative; /* NULL: zero for an autonomous
                                                   system, finite differences otherwise */
    void* user;                      /* handed to every callback */
    const double* reference;         /* n values of the solution at t_end, or NULL */
    const char* reference_source;    /* where the reference comes from, or NULL */
} KestrelModel;

/* The export, for a plug-in's own declaration. */
typedef const KestrelModel* (*KestrelModelEntry)(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KESTREL_MODEL_H */
