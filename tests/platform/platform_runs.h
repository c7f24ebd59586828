/*
 * platform_runs.h - the same three integrations on every platform (x86-64,
 * 32-bit x86 and aarch64 Linux, 32-bit and 64-bit Windows under wine),
 * through whichever binding of the exports a host has, checked against the
 * results of the x86-64 Linux build (platform_reference.h).
 */
#ifndef KESTREL_PLATFORM_RUNS_H
#define KESTREL_PLATFORM_RUNS_H

#include <stdint.h>

#include "kestrel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void(KESTREL_CALL* KestrelSrosnFunction)(KestrelContext, RhsCallback, JacobianCallback,
                                                 TimeDerivativeCallback, const int32_t*,
                                                 const double*, const double*, const double*,
                                                 const double*, double*, double*, double*,
                                                 double*, int32_t*);
typedef void(KESTREL_CALL* KestrelSrosaFunction)(KestrelContext, AutonomousRhsCallback,
                                                 AutonomousJacobianCallback, const int32_t*,
                                                 const double*, const double*, const double*,
                                                 const double*, double*, double*, double*,
                                                 double*, int32_t*);
typedef void(KESTREL_CALL* KestrelSenglFunction)(KestrelContext, RhsCallback, const int32_t*,
                                                 const double*, const double*, const double*,
                                                 const double*, double*, double*, double*,
                                                 double*, int32_t*);

typedef struct {
    KestrelSrosnFunction srosn;
    KestrelSrosaFunction srosa;
    KestrelSenglFunction sengl;
} KestrelPlatformExports;

#define KESTREL_PLATFORM_RUNS 3
#define KESTREL_PLATFORM_MAX_N 4

typedef struct {
    const char* name;   /* problem and export, e.g. "rober/SROSA" */
    int32_t n;
    double eps;         /* the tolerance it ran with */
    double t;           /* where it ended: the end time on success */
    double y[KESTREL_PLATFORM_MAX_N];
    long steps;         /* accepted steps */
    int32_t status;     /* of the last call */
    long context_mismatches; /* callbacks that did not see the context passed */
} KestrelPlatformRun;

/* Runs the three integrations: Robertson's stiff kinetics with SROSA, the
 * stiff Prothero-Robinson problem with SROSN, the two-body orbit with SENGL,
 * each call with a context word whose every bit the callbacks check. */
void kestrel_platform_run_all(const KestrelPlatformExports* exports,
                              KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS]);

/* What a comparison demands beyond the tolerance (see platform_runs.c). */
typedef struct {
    int print_reference; /* print the runs as platform_reference.h rows instead */
    int same_steps;      /* every run takes exactly the reference's accepted steps */
    /* runs (by name) that must reproduce the reference bit for bit: the same
     * steps and the same doubles, for builds whose arithmetic in them is the
     * reference's */
    const char* exact[KESTREL_PLATFORM_RUNS];
    int exact_count;
} KestrelPlatformOptions;

/* Reads the options of a platform host:
 *   --print-reference   print the runs as rows of platform_reference.h
 *   --same-steps        require the reference's step count in every run
 *   --exact NAME        require run NAME (e.g. twobody/SENGL) bit for bit
 * Returns 1, or 0 after printing the usage for anything else. */
int kestrel_platform_options(int argc, char** argv, KestrelPlatformOptions* options);

/* Compares the runs with the x86-64 reference, prints one line per run and
 * every value as %.17g, and returns the number of runs that fail the
 * tolerance (see platform_runs.c for its size) or the options' demands. */
int kestrel_platform_compare(const KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS],
                             const KestrelPlatformOptions* options);

/* Prints the runs as rows of platform_reference.h. */
void kestrel_platform_print_reference(const KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS]);

#ifdef __cplusplus
}
#endif

#endif
