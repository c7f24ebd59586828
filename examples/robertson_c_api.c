/*
 * Robertson's chemical kinetics through the host kit's C interface
 * (kestrel/host.h, libkestrel_host_c):
 *
 *   y1' = -0.04 y1 + 1e4 y2 y3
 *   y2' =  0.04 y1 - 1e4 y2 y3 - 3e7 y2^2
 *   y3' =                        3e7 y2^2
 *
 * from y = (1, 0, 0) at t = 0 to t = 1e11, with a tolerance per component
 * (y2 never exceeds 4e-5), the state at every decade and an event where y1
 * falls through 1/2. The program links libkestrel_stiff and hands its
 * exports to the kit; it checks the end state against the reference of the
 * Test Set for IVP Solvers.
 *
 * Each decade is an end time the run lands on, so its state is a step's
 * own. (kestrel_advance_to_times would take it from the dense output, whose
 * quartic through the derivatives at a step's ends is poor for the fast
 * component y2 over the long steps of the later decades.)
 */
#include <math.h>
#include <stdio.h>

#include "kestrel.h"
#include "kestrel/host.h"

/* The rate constants, handed to the callbacks as user data. */
typedef struct {
    double k1, k2, k3;
} Rates;

static int robertson(int n, const double* y, double* dydt, void* user_data) {
    const Rates* k = (const Rates*)user_data;
    (void)n;
    dydt[0] = -k->k1 * y[0] + k->k3 * y[1] * y[2];
    dydt[2] = k->k2 * y[1] * y[1];
    dydt[1] = -dydt[0] - dydt[2];
    return KESTREL_CALLBACK_OK;
}

static int robertson_jacobian(int n, const double* y, double* J, void* user_data) {
    const Rates* k = (const Rates*)user_data;
    (void)n;
    /* column-major: J[i + 3 j] = d f_i / d y_j */
    J[0] = -k->k1, J[1] = k->k1, J[2] = 0.0;
    J[3] = k->k3 * y[2], J[5] = 2.0 * k->k2 * y[1], J[4] = -J[3] - J[5];
    J[6] = k->k3 * y[1], J[7] = -J[6], J[8] = 0.0;
    return KESTREL_CALLBACK_OK;
}

static int y1_half(int n, double t, const double* y, double* value, void* user_data) {
    (void)n, (void)t, (void)user_data;
    *value = y[0] - 0.5;
    return KESTREL_CALLBACK_OK;
}

/* Reports a failed call and ends the program. */
#define CHECK(call)                                                                  \
    do {                                                                             \
        if ((call) != KESTREL_OK) {                                                  \
            fprintf(stderr, "%s\n", kestrel_last_error());                           \
            return 1;                                                                \
        }                                                                            \
    } while (0)

int main(void) {
    Rates rates = {0.04, 3e7, 1e4};
    const double y0[3] = {1.0, 0.0, 0.0};
    const double atol[3] = {1e-10, 1e-16, 1e-10};
    const double rtol = 1e-6;
    double times[17], y[17 * 3], t_end;
    size_t i, k, hits = 0;
    kestrel_solvers* solvers = NULL;
    kestrel_integrator* it = NULL;
    kestrel_statistics s;
    int method = 0, reason = 0, worst = 0;

    for (k = 0; k < 17; ++k) times[k] = pow(10.0, (double)k - 5.0); /* 1e-5 ... 1e11 */

    CHECK(kestrel_solvers_from_exports(&solvers, SROSN, SROSA, NULL));
    CHECK(kestrel_integrator_new_autonomous(&it, solvers, KESTREL_METHOD_STIFF, 3, robertson,
                                            robertson_jacobian, &rates, 0.0, y0));
    kestrel_solvers_free(solvers); /* the integrator holds the libraries */
    CHECK(kestrel_set_tolerance_vectors(it, atol, 3, &rtol, 1));
    CHECK(kestrel_set_initial_step(it, 1e-6));
    CHECK(kestrel_add_event(it, y1_half, NULL, KESTREL_DIRECTION_FALLING, 0, NULL));
    for (k = 0; k < 17; ++k) {
        CHECK(kestrel_advance_to(it, times[k]));
        CHECK(kestrel_get_state(it, &t_end, &y[3 * k], NULL));
    }

    CHECK(kestrel_get_method(it, &method));
    printf("Robertson with %s, atol = (%g, %g, %g), rtol = %g\n", kestrel_method_name(method),
           atol[0], atol[1], atol[2], rtol);
    printf("%8s  %-22s %-22s %-22s\n", "t", "y1", "y2", "y3");
    for (k = 0; k < 17; ++k) {
        printf("%8.0e  %-22.15e %-22.15e %-22.15e\n", times[k], y[3 * k], y[3 * k + 1],
               y[3 * k + 2]);
    }
    CHECK(kestrel_event_hit_count(it, &hits));
    for (k = 0; k < hits; ++k) {
        double t_hit;
        CHECK(kestrel_event_hit(it, k, NULL, &t_hit, NULL));
        printf("y1 = 1/2 at t = %.10f\n", t_hit);
    }
    CHECK(kestrel_get_statistics(it, &s, sizeof s));
    CHECK(kestrel_get_stop(it, &reason, NULL));
    printf("%s: %s\n", kestrel_stop_reason_name(reason), kestrel_stop_message(it));
    printf("steps %lld, rejections %lld, f %lld, Jacobians %lld, inversions %lld\n",
           (long long)s.accepted_steps, (long long)s.rejections, (long long)s.rhs_evaluations,
           (long long)s.jacobian_evaluations, (long long)s.matrix_inversions);

    {
        /* The end state against the Test Set's reference, each component
         * relative to its own tolerance scale. */
        const double reference[3] = {0.2083340149701255e-07, 0.8333360770334713e-13,
                                     0.9999999791665050e+00};
        double error = 0.0;
        const double* end = &y[3 * 16];
        for (i = 0; i < 3; ++i) {
            const double e = fabs(end[i] - reference[i]) / (atol[i] + rtol * fabs(reference[i]));
            if (e > error) error = e, worst = (int)i;
        }
        printf("end state: largest error %.2f tolerances (component %d)\n", error, worst + 1);
        kestrel_integrator_free(it);
        return hits == 1 && error < 100.0 ? 0 : 1;
    }
}
