/*
 * The predator and prey model of ../predator_prey.toml as a compiled
 * plug-in, with its Jacobian:
 *   cc -O2 -shared -fPIC -I<kestrel include> predator_prey.c -o libpredator_prey.so
 *   kestrel solve ./libpredator_prey.so --param capacity=2
 */
#include "kestrel/model.h"

enum { growth, capacity, attack, handling, efficiency, mortality, parameter_count };

static int rhs(int32_t n, double t, const double* y, const double* p, void* user, double* dydt) {
    (void)n, (void)t, (void)user;
    const double prey = y[0], predator = y[1];
    const double uptake = p[attack] * prey / (1.0 + p[attack] * p[handling] * prey);
    dydt[0] = p[growth] * prey * (1.0 - prey / p[capacity]) - uptake * predator;
    dydt[1] = p[efficiency] * uptake * predator - p[mortality] * predator;
    return 0;
}

/* Column-major: J[i + 2*j] = df_i/dy_j. */
static int jacobian(int32_t n, double t, const double* y, const double* p, void* user, double* J) {
    (void)n, (void)t, (void)user;
    const double prey = y[0], predator = y[1];
    const double denominator = 1.0 + p[attack] * p[handling] * prey;
    const double uptake = p[attack] * prey / denominator;
    const double d_uptake = p[attack] / (denominator * denominator);
    J[0] = p[growth] * (1.0 - 2.0 * prey / p[capacity]) - d_uptake * predator;
    J[1] = p[efficiency] * d_uptake * predator;
    J[2] = -uptake;
    J[3] = p[efficiency] * uptake - p[mortality];
    return 0;
}

static const char* const variable_names[] = {"prey", "predator", 0};
static const double initial_values[] = {1.0, 0.5};
static const char* const parameter_names[] = {"growth",   "capacity",   "attack", "handling",
                                              "efficiency", "mortality", 0};
static const double parameter_defaults[] = {1.0, 3.0, 1.0, 1.0, 0.5, 0.2};

static const KestrelModel model = {
    KESTREL_MODEL_VERSION,
    (int32_t)sizeof(KestrelModel),
    "predator_prey",
    "Rosenzweig-MacArthur predator and prey (C plug-in)",
    2,
    parameter_count,
    variable_names,
    initial_values,
    parameter_names,
    parameter_defaults,
    0.0,
    200.0,
    0, /* not stiff */
    1, /* autonomous */
    rhs,
    jacobian,
    0, /* df/dt: zero, the system being autonomous */
    0,
    0,
    0,
};

KESTREL_MODEL_EXPORT const KestrelModel* kestrel_model(void) { return &model; }
