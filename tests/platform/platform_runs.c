/*
 * platform_runs.c - three integrations to an end time through the exports,
 * with callbacks of the exports' convention (stdcall on 32-bit x86), and
 * their comparison with the x86-64 results.
 */
#include "platform_runs.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "platform_reference.h"

/* Every call passes this context, with every bit of the word set apart
 * (0xA5A5A5A5 on 32-bit targets, 0xA5A5A5A5A5A5A5A5 on 64-bit ones); the
 * callbacks count the calls that see anything else. */
static const KestrelContext platform_context = (KestrelContext)(UINTPTR_MAX / 0xFF * 0xA5);
static long context_mismatches = 0;
static void check_context(KestrelContext c) { context_mismatches += c != platform_context; }

/* Robertson's kinetics, autonomous (SROSA). */
static void KESTREL_CALL rober_rhs(KestrelContext c, const int32_t* n, const double* y,
                                   double* dydt) {
    check_context(c);
    (void)n;
    dydt[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dydt[2] = 3e7 * y[1] * y[1];
    dydt[1] = -dydt[0] - dydt[2];
}
static void KESTREL_CALL rober_jacobian(KestrelContext c, const int32_t* n, const double* y,
                                        double* J) {
    check_context(c);
    (void)n;
    J[0] = -0.04;
    J[1] = 0.04;
    J[2] = 0.0;
    J[3] = 1e4 * y[2];
    J[5] = 6e7 * y[1];
    J[4] = -J[3] - J[5];
    J[6] = 1e4 * y[1];
    J[7] = -J[6];
    J[8] = 0.0;
}

/* Prothero-Robinson, y' = L (y - sin t) + cos t with L = -1e4 (SROSN). */
static const double prothero_l = -1e4;
static void KESTREL_CALL prothero_rhs(KestrelContext c, const int32_t* n, const double* t,
                                      const double* y, double* dydt) {
    check_context(c);
    (void)n;
    dydt[0] = prothero_l * (y[0] - sin(*t)) + cos(*t);
}
static void KESTREL_CALL prothero_jacobian(KestrelContext c, const int32_t* n, const double* t,
                                           const double* y, double* J) {
    check_context(c);
    (void)n;
    (void)t;
    (void)y;
    J[0] = prothero_l;
}
static void KESTREL_CALL prothero_time_derivative(KestrelContext c, const int32_t* n,
                                                  const double* t, const double* y, double* ft) {
    check_context(c);
    (void)n;
    (void)y;
    ft[0] = -prothero_l * cos(*t) - sin(*t);
}

/* The two-body problem, one period of an orbit of eccentricity 0.5 (SENGL). */
static void KESTREL_CALL twobody_rhs(KestrelContext c, const int32_t* n, const double* t,
                                     const double* y, double* dydt) {
    check_context(c);
    (void)n;
    (void)t;
    const double r2 = y[0] * y[0] + y[1] * y[1];
    const double r3 = r2 * sqrt(r2);
    dydt[0] = y[2];
    dydt[1] = y[3];
    dydt[2] = -y[0] / r3;
    dydt[3] = -y[1] / r3;
}

enum which { use_srosn, use_srosa, use_sengl };

/* Calls the export until t_end, shortening the last step so that it lands
 * there exactly (and snapping t when the shortened step is taken whole). */
static void integrate(const KestrelPlatformExports* e, enum which w, KestrelPlatformRun* run,
                      double hmin, double hmax, double threshold, double h, double t_end) {
    double work[96];
    double t = 0.0;
    run->steps = 0;
    run->status = KESTREL_STATUS_OK;
    context_mismatches = 0;
    while (t < t_end && run->status == KESTREL_STATUS_OK) {
        const double proposed = h;
        const int shortened = t + h > t_end;
        if (shortened) h = t_end - t;
        const double h_tried = h;
        switch (w) {
        case use_srosn:
            e->srosn(platform_context, prothero_rhs, prothero_jacobian, prothero_time_derivative,
                     &run->n, &hmin, &hmax, &run->eps, &threshold, run->y, &t, &h, work,
                     &run->status);
            break;
        case use_srosa:
            e->srosa(platform_context, rober_rhs, rober_jacobian, &run->n, &hmin, &hmax, &run->eps,
                     &threshold, run->y, &t, &h, work, &run->status);
            break;
        case use_sengl:
            e->sengl(platform_context, twobody_rhs, &run->n, &hmin, &hmax, &run->eps, &threshold,
                     run->y, &t, &h, work, &run->status);
            break;
        }
        if (run->status != KESTREL_STATUS_OK) break;
        ++run->steps;
        if (shortened && t - h_tried / 2 <= t_end && fabs(h) >= fabs(h_tried)) {
            t = t_end;
            h = proposed;
        }
    }
    run->t = t;
    run->context_mismatches = context_mismatches;
}

void kestrel_platform_run_all(const KestrelPlatformExports* e,
                              KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS]) {
    memset(runs, 0, sizeof(KestrelPlatformRun) * KESTREL_PLATFORM_RUNS);

    KestrelPlatformRun* r = &runs[0];
    r->name = "rober/SROSA";
    r->n = 3;
    r->eps = 1e-8;
    r->y[0] = 1.0;
    integrate(e, use_srosa, r, 1e-14, 1e4, 1e-3, 1e-6, 1e3);

    r = &runs[1];
    r->name = "prothero/SROSN";
    r->n = 1;
    r->eps = 1e-8;
    integrate(e, use_srosn, r, 1e-12, 1.0, 1.0, 1e-3, 3.0);

    r = &runs[2];
    r->name = "twobody/SENGL";
    r->n = 4;
    r->eps = 1e-10;
    r->y[0] = 0.5;
    r->y[3] = sqrt(3.0);
    integrate(e, use_sengl, r, 1e-12, 1.0, 1.0, 1e-3, 6.283185307179586);
}

/*
 * Tolerance: the libraries measure the error in the maximum norm relative to
 * the largest solution magnitude, so a run is compared the same way:
 * |y_i - ref_i| <= 100 eps max_j |ref_j| for every i. The platforms' BLAS
 * differ in rounding (OpenBLAS with FMA kernels, Debian's i386 reference
 * BLAS in x87 extended precision, Debian's arm64 reference BLAS with fused
 * multiply-adds, the mingw-built reference BLAS in SSE2), so an accept/reject
 * decision taken at a rounding boundary can go the other way and the runs
 * then take different step sequences. Two such runs differ by their global
 * errors, which stay within a few tens of eps over these integrations
 * (measured differences: docs/platforms.md); 100 eps covers that and still
 * catches a wrong stage or weight, or a lower-order result, which moves
 * these results by orders of magnitude more. The end time must match
 * exactly.
 *
 * Where a build's arithmetic is the reference's (the same IEEE double
 * operations in the same order, each rounded once), the runs must follow
 * the same step sequence: --same-steps demands the reference's step counts,
 * --exact NAME the very same doubles.
 */
static int is_exact(const KestrelPlatformOptions* options, const char* name) {
    for (int i = 0; i < options->exact_count; ++i) {
        if (strcmp(options->exact[i], name) == 0) return 1;
    }
    return 0;
}

int kestrel_platform_options(int argc, char** argv, KestrelPlatformOptions* options) {
    memset(options, 0, sizeof *options);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--print-reference") == 0) {
            options->print_reference = 1;
        } else if (strcmp(argv[i], "--same-steps") == 0) {
            options->same_steps = 1;
        } else if (strcmp(argv[i], "--exact") == 0 && i + 1 < argc &&
                   options->exact_count < KESTREL_PLATFORM_RUNS) {
            const char* name = argv[++i];
            int known = 0;
            for (int k = 0; k < KESTREL_PLATFORM_RUNS; ++k) {
                known |= strcmp(name, kestrel_platform_reference[k].name) == 0;
            }
            if (!known) {
                fprintf(stderr, "%s: no platform run named %s\n", argv[0], name);
                return 0;
            }
            options->exact[options->exact_count++] = name;
        } else {
            fprintf(stderr, "usage: %s [--print-reference] [--same-steps] [--exact RUN]...\n",
                    argv[0]);
            return 0;
        }
    }
    return 1;
}

int kestrel_platform_compare(const KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS],
                             const KestrelPlatformOptions* options) {
    int bad = 0;
    int demanded_and_missed = 0;
    for (int k = 0; k < KESTREL_PLATFORM_RUNS; ++k) {
        const KestrelPlatformRun* r = &runs[k];
        const KestrelPlatformReference* ref = &kestrel_platform_reference[k];
        double scale = 0.0, worst = 0.0;
        int identical = r->steps == ref->steps;
        for (int i = 0; i < r->n; ++i) scale = fmax(scale, fabs(ref->y[i]));
        for (int i = 0; i < r->n; ++i) {
            worst = fmax(worst, fabs(r->y[i] - ref->y[i]) / scale);
            identical &= memcmp(&r->y[i], &ref->y[i], sizeof(double)) == 0;
        }
        const int exact = is_exact(options, r->name);
        const int ok = r->status == KESTREL_STATUS_OK && r->t == ref->t &&
                       r->context_mismatches == 0 && strcmp(r->name, ref->name) == 0 &&
                       worst <= 100.0 * r->eps &&
                       (!options->same_steps || r->steps == ref->steps) && (!exact || identical);
        printf("%-16s %s  t = %.17g  steps %ld (x86-64: %ld%s)  max |y - ref| / max |ref| = %.3g "
               "= %.3g eps%s\n",
               r->name, ok ? "ok  " : "FAIL", r->t, r->steps, ref->steps,
               options->same_steps || exact ? ", required" : "", worst, worst / r->eps,
               identical ? "  (bit for bit)" : exact ? "  (bit for bit required)" : "");
        if (r->context_mismatches != 0) {
            printf("    %ld callbacks saw another context than the %u-bit word passed\n",
                   r->context_mismatches, (unsigned)(8 * sizeof(KestrelContext)));
        }
        for (int i = 0; i < r->n; ++i) printf("    y[%d] = %.17g\n", i, r->y[i]);
        bad += !ok;
        demanded_and_missed |=
            (options->same_steps && r->steps != ref->steps) || (exact && !identical);
    }
    if (demanded_and_missed) {
        printf("(if a change to the libraries altered their rounding on purpose, the x86-64 Linux\n"
               " build prints the new reference rows with --print-reference:\n"
               " tests/platform/platform_reference.h)\n");
    }
    return bad;
}

void kestrel_platform_print_reference(const KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS]) {
    for (int k = 0; k < KESTREL_PLATFORM_RUNS; ++k) {
        const KestrelPlatformRun* r = &runs[k];
        printf("    {\"%s\", %.17g, {%.17g, %.17g, %.17g, %.17g}, %ld},\n", r->name, r->t, r->y[0],
               r->y[1], r->y[2], r->y[3], r->steps);
    }
}
