/*
 * Model plug-ins with one defect each, chosen by DEFECT when compiling, for
 * the loader's refusals; DEFECT_NONE is a sound plug-in whose f refuses
 * states with a negative component.
 *   x' = -k x, y' = k x   (k = 0.5)
 */
#include "kestrel/model.h"

#define DEFECT_NONE 0
#define DEFECT_NO_SYMBOL 1
#define DEFECT_VERSION 2
#define DEFECT_SIZE 3
#define DEFECT_N_ZERO 4
#define DEFECT_N_ABOVE_NAMES 5
#define DEFECT_N_BELOW_NAMES 6
#define DEFECT_NO_RHS 7
#define DEFECT_TIME_SPAN 8
#define DEFECT_NULL_DESCRIPTOR 9
#define DEFECT_BAD_NAME 10

#ifndef DEFECT
#error "compile with -DDEFECT=DEFECT_..."
#endif

#if DEFECT != DEFECT_NO_RHS
static int rhs(int32_t n, double t, const double* y, const double* p, void* user, double* dydt) {
    (void)n, (void)t, (void)user;
    if (y[0] < 0.0 || y[1] < 0.0) return 1;
    dydt[0] = -p[0] * y[0];
    dydt[1] = p[0] * y[0];
    return 0;
}
#endif

#if DEFECT == DEFECT_BAD_NAME
static const char* const variable_names[] = {"x", "2y", 0};
#else
static const char* const variable_names[] = {"x", "y", 0};
#endif
static const double initial_values[] = {1.0, 0.0, 0.0};
static const char* const parameter_names[] = {"k", 0};
static const double parameter_defaults[] = {0.5};

#if DEFECT == DEFECT_N_ZERO
#define N 0
#elif DEFECT == DEFECT_N_ABOVE_NAMES
#define N 3
#elif DEFECT == DEFECT_N_BELOW_NAMES
#define N 1
#else
#define N 2
#endif

static const KestrelModel model = {
#if DEFECT == DEFECT_VERSION
    KESTREL_MODEL_VERSION + 1,
#else
    KESTREL_MODEL_VERSION,
#endif
#if DEFECT == DEFECT_SIZE
    (int32_t)sizeof(KestrelModel) - 8,
#else
    (int32_t)sizeof(KestrelModel),
#endif
    "decay",
    "x' = -k x, y' = k x",
    N,
    1,
    variable_names,
    initial_values,
    parameter_names,
    parameter_defaults,
    0.0,
#if DEFECT == DEFECT_TIME_SPAN
    0.0,
#else
    4.0,
#endif
    0,
    1,
#if DEFECT == DEFECT_NO_RHS
    0,
#else
    rhs,
#endif
    0,
    0,
    0,
    0,
    0,
};

#if DEFECT == DEFECT_NO_SYMBOL
KESTREL_MODEL_EXPORT const KestrelModel* kestrel_model_v0(void) { return &model; }
#elif DEFECT == DEFECT_NULL_DESCRIPTOR
/* (the descriptor exists but is not handed out) */
KESTREL_MODEL_EXPORT const KestrelModel* kestrel_model(void) { return model.version == 0 ? &model : 0; }
#else
KESTREL_MODEL_EXPORT const KestrelModel* kestrel_model(void) { return &model; }
#endif
