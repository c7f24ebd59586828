/* The installed C interface on a stiff problem: y1' = -1e4 (y1 - cos t) -
 * sin t, y2' = -1e2 (y2 - sin t) + cos t, whose solution from (1, 0) is
 * (cos t, sin t); SROSN with per-component tolerances, a terminal event
 * where y1 falls through 0 (t = pi/2), and dense output inside the last
 * step, each checked against the exact solution. */
#include <math.h>
#include <stdio.h>

#include "kestrel.h"
#include "kestrel/host.h"

static int f(int n, double t, const double* y, double* dydt, void* user_data) {
    (void)n, (void)user_data;
    dydt[0] = -1e4 * (y[0] - cos(t)) - sin(t);
    dydt[1] = -1e2 * (y[1] - sin(t)) + cos(t);
    return KESTREL_CALLBACK_OK;
}

static int y1_zero(int n, double t, const double* y, double* value, void* user_data) {
    (void)n, (void)t, (void)user_data;
    *value = y[0];
    return KESTREL_CALLBACK_OK;
}

int main(void) {
    const double pi = 3.14159265358979323846;
    const double y0[2] = {1.0, 0.0}, atol[2] = {1e-9, 1e-7}, rtol = 1e-7;
    kestrel_solvers* solvers = NULL;
    kestrel_integrator* it = NULL;
    double t, t0, t1, y[2];
    int reason = 0;
    if (kestrel_version() != KESTREL_VERSION ||
        kestrel_solvers_from_exports(&solvers, SROSN, SROSA, NULL) != KESTREL_OK ||
        kestrel_integrator_new(&it, solvers, KESTREL_METHOD_SROSN, 2, f, NULL, NULL, NULL, 0.0,
                               y0) != KESTREL_OK ||
        kestrel_set_tolerance_vectors(it, atol, 2, &rtol, 1) != KESTREL_OK ||
        kestrel_add_event(it, y1_zero, NULL, KESTREL_DIRECTION_FALLING, 1, NULL) != KESTREL_OK ||
        kestrel_advance_to(it, 3.0) != KESTREL_OK || kestrel_get_stop(it, &reason, NULL) ||
        kestrel_get_state(it, &t, y, NULL) || kestrel_step_interval(it, &t0, &t1)) {
        fprintf(stderr, "%s\n", kestrel_last_error());
        return 1;
    }
    kestrel_solvers_free(solvers);
    /* The zero to the dense output's accuracy (a few rtol), and the dense
     * output itself within the step, where the Jacobian and df/dt come from
     * finite differences. */
    if (reason != KESTREL_STOP_EVENT || fabs(t - pi / 2) > 1e-6 || t1 != t) return 1;
    if (kestrel_dense(it, 0.5 * (t0 + t1), y) != KESTREL_OK) return 1;
    if (fabs(y[0] - cos(0.5 * (t0 + t1))) > 1e-5 || fabs(y[1] - sin(0.5 * (t0 + t1))) > 1e-5) return 1;
    printf("C interface consumer ok: y1 = 0 at t = %.9f\n", t);
    kestrel_integrator_free(it);
    return 0;
}
