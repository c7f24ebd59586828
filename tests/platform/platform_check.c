/*
 * kestrel_platform_check: the platform runs through the linked exports,
 * compared with the x86-64 reference (exit code 1 when a run fails the
 * comparison). Options: kestrel_platform_options in platform_runs.h;
 * --print-reference prints the runs as platform_reference.h rows.
 */
#include <stdio.h>

#include "platform_runs.h"

#if defined(KESTREL_PLAIN_BLAS)
/* plain_blas.c: how often its routines were called. */
extern long kestrel_plain_blas_calls;
#endif

int main(int argc, char** argv) {
    KestrelPlatformOptions options;
    if (!kestrel_platform_options(argc, argv, &options)) return 2;
    const KestrelPlatformExports exports = {SROSN, SROSA, SENGL};
    KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS];
    kestrel_platform_run_all(&exports, runs);
    if (options.print_reference) {
        kestrel_platform_print_reference(runs);
        return 0;
    }
    int bad = kestrel_platform_compare(runs, &options);
#if defined(KESTREL_PLAIN_BLAS)
    printf("%s  the libraries called the plain BLAS routines %ld times\n",
           kestrel_plain_blas_calls > 0 ? "ok  " : "FAIL", kestrel_plain_blas_calls);
    bad += kestrel_plain_blas_calls == 0;
#endif
    return bad == 0 ? 0 : 1;
}
