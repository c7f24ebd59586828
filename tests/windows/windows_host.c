/*
 * A Windows host of the two DLLs, as the original hosts use them: it loads
 * kestrel_stiff.dll and kestrel_rk.dll by name and binds every export by
 * its plain name and its ordinal, checks that both lead to one entry, takes
 * one step through each entry, and runs the platform integrations (whose
 * callbacks check every bit of the context) against the x86-64 Linux
 * results (arguments: those of kestrel_platform_check).
 *
 * 32-bit x86: every entry is also bound by its stdcall-decorated name and
 * ordinal, and the stack probe measures that it removes its 56, 52 or 48
 * bytes of arguments. x64 has one calling convention and no decoration:
 * the decorated names and their ordinals must not resolve there.
 * Exit code 0 when everything holds, 1 otherwise.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "kestrel.h"
#include "platform/platform_runs.h"
#if defined(__i386__)
#include "stack_probe.h"
#define KESTREL_HOST_DECORATED 1
#else
#define KESTREL_HOST_DECORATED 0
#endif

static int failures = 0;

static void check(int ok, const char* what) {
    printf("%s  %s\n", ok ? "ok  " : "FAIL", what);
    failures += !ok;
}

typedef struct {
    const char* plain;
    const char* decorated; /* the 32-bit DLL's second name of the entry */
    WORD plain_ordinal;
    WORD decorated_ordinal;
    uint32_t words; /* 4-byte argument words on 32-bit x86 */
} Entry;

/* Binds an entry by name and by ordinal; returns it when the bindings agree
 * (and the decorated forms agree too on 32-bit x86, or resolve to nothing
 * on x64), else NULL. */
static FARPROC bind_entry(HMODULE dll, const char* dll_name, const Entry* e) {
    char what[200];
    const FARPROC by_name = GetProcAddress(dll, e->plain);
    const FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(e->plain_ordinal));
    const FARPROC by_decorated = GetProcAddress(dll, e->decorated);
    const FARPROC by_decorated_ordinal =
        GetProcAddress(dll, MAKEINTRESOURCEA(e->decorated_ordinal));
    int ok = by_name != NULL && by_name == by_ordinal;
#if KESTREL_HOST_DECORATED
    snprintf(what, sizeof what, "%s: %s, %s, @%u and @%u are one entry", dll_name, e->plain,
             e->decorated, (unsigned)e->plain_ordinal, (unsigned)e->decorated_ordinal);
    ok = ok && by_name == by_decorated && by_name == by_decorated_ordinal;
#else
    snprintf(what, sizeof what, "%s: %s and @%u are one entry; %s and @%u do not exist", dll_name,
             e->plain, (unsigned)e->plain_ordinal, e->decorated, (unsigned)e->decorated_ordinal);
    ok = ok && by_decorated == NULL && by_decorated_ordinal == NULL;
#endif
    check(ok, what);
    return ok ? by_name : NULL;
}

/* y' = -y. */

static void KESTREL_CALL decay_rhs(KestrelContext c, const int32_t* n, const double* t,
                                   const double* y, double* dydt) {
    (void)c;
    (void)n;
    (void)t;
    dydt[0] = -y[0];
}
static void KESTREL_CALL decay_jacobian(KestrelContext c, const int32_t* n, const double* t,
                                        const double* y, double* J) {
    (void)c;
    (void)n;
    (void)t;
    (void)y;
    J[0] = -1.0;
}
static void KESTREL_CALL decay_time_derivative(KestrelContext c, const int32_t* n,
                                               const double* t, const double* y, double* ft) {
    (void)c;
    (void)n;
    (void)t;
    (void)y;
    ft[0] = 0.0;
}
static void KESTREL_CALL decay_autonomous_rhs(KestrelContext c, const int32_t* n, const double* y,
                                              double* dydt) {
    (void)c;
    (void)n;
    dydt[0] = -y[0];
}
static void KESTREL_CALL decay_autonomous_jacobian(KestrelContext c, const int32_t* n,
                                                   const double* y, double* J) {
    (void)c;
    (void)n;
    (void)y;
    J[0] = -1.0;
}

/* The arguments of one step of y' = -y from t = 0 with h = 0.01. */
typedef struct {
    int32_t n;
    double hmin, hmax, eps, threshold, y, t, h, work[16];
    int32_t status;
} DecayStep;

static void decay_step_init(DecayStep* s) {
    memset(s, 0, sizeof *s);
    s->n = 1;
    s->hmin = 1e-12;
    s->hmax = 1.0;
    s->eps = 1e-8;
    s->threshold = 1.0;
    s->y = 1.0;
    s->h = 0.01;
    s->status = -1;
}

#if KESTREL_HOST_DECORATED
static uint32_t word(const void* p) { return (uint32_t)(uintptr_t)p; }

/* The step through the probe: the bytes the entry removes. */
static void call_entry(FARPROC fn, const char* name, uint32_t words, DecayStep* s) {
    uint32_t args[14];
    uint32_t k = 0;
    args[k++] = 0; /* context */
    if (words == 14) {
        args[k++] = word((const void*)(uintptr_t)decay_rhs);
        args[k++] = word((const void*)(uintptr_t)decay_jacobian);
        args[k++] = word((const void*)(uintptr_t)decay_time_derivative);
    } else if (words == 13) {
        args[k++] = word((const void*)(uintptr_t)decay_autonomous_rhs);
        args[k++] = word((const void*)(uintptr_t)decay_autonomous_jacobian);
    } else {
        args[k++] = word((const void*)(uintptr_t)decay_rhs);
    }
    const void* tail[] = {&s->n, &s->hmin, &s->hmax, &s->eps, &s->threshold,
                          &s->y, &s->t,    &s->h,    s->work, &s->status};
    for (size_t i = 0; i < sizeof tail / sizeof tail[0]; ++i) args[k++] = word(tail[i]);
    uint32_t preserved = 0;
    const int32_t removed = kestrel_stack_probe((const void*)(uintptr_t)fn, args, k, &preserved);
    char what[160];
    snprintf(what, sizeof what,
             "%s removes %d bytes of arguments (expected %u), keeps EBX ESI EDI EBP: %s", name,
             (int)removed, (unsigned)(4 * words), preserved ? "yes" : "no");
    check(k == words && removed == (int32_t)(4 * words) && preserved == 1, what);
}
#else
/* The step as a C caller makes it, through the entry's type. */
static void call_entry(FARPROC fn, const char* name, uint32_t words, DecayStep* s) {
    (void)name;
    if (words == 14) {
        KestrelSrosnFunction f;
        memcpy(&f, &fn, sizeof f);
        f(0, decay_rhs, decay_jacobian, decay_time_derivative, &s->n, &s->hmin,
          &s->hmax, &s->eps, &s->threshold, &s->y, &s->t, &s->h, s->work, &s->status);
    } else if (words == 13) {
        KestrelSrosaFunction f;
        memcpy(&f, &fn, sizeof f);
        f(0, decay_autonomous_rhs, decay_autonomous_jacobian, &s->n, &s->hmin,
          &s->hmax, &s->eps, &s->threshold, &s->y, &s->t, &s->h, s->work, &s->status);
    } else {
        KestrelSenglFunction f;
        memcpy(&f, &fn, sizeof f);
        f(0, decay_rhs, &s->n, &s->hmin, &s->hmax, &s->eps, &s->threshold, &s->y,
          &s->t, &s->h, s->work, &s->status);
    }
}
#endif

static void step_entry(FARPROC fn, const char* name, uint32_t words) {
    DecayStep s;
    decay_step_init(&s);
    call_entry(fn, name, words, &s);
    char what[200];
    /* One step of 0.01: local error of order h^5 = 1e-10. */
    snprintf(what, sizeof what, "%s: one step of y' = -y gives t = 0.01, y = %.12f", name, s.y);
    check(s.status == KESTREL_STATUS_OK && s.t == 0.01 && s.y > 0.99004983 && s.y < 0.99004985,
          what);
}

int main(int argc, char** argv) {
    KestrelPlatformOptions options;
    if (!kestrel_platform_options(argc, argv, &options)) return 2;

    HMODULE stiff = LoadLibraryA("kestrel_stiff.dll");
    HMODULE rk = LoadLibraryA("kestrel_rk.dll");
    check(stiff != NULL, "LoadLibrary(\"kestrel_stiff.dll\")");
    check(rk != NULL, "LoadLibrary(\"kestrel_rk.dll\")");
    if (stiff == NULL || rk == NULL) return 1;

    /* The same ordinals on both widths: SROSA 1, SROSN 3, SENGL 1. */
    const Entry srosa = {"SROSA", "_SROSA@52", 1, 2, 13};
    const Entry srosn = {"SROSN", "_SROSN@56", 3, 4, 14};
    const Entry sengl = {"SENGL", "_SENGL@48", 1, 2, 12};
    const FARPROC srosa_fn = bind_entry(stiff, "kestrel_stiff.dll", &srosa);
    const FARPROC srosn_fn = bind_entry(stiff, "kestrel_stiff.dll", &srosn);
    const FARPROC sengl_fn = bind_entry(rk, "kestrel_rk.dll", &sengl);
    check(srosa_fn != srosn_fn, "kestrel_stiff.dll: SROSA and SROSN are different entries");
    check(GetProcAddress(stiff, MAKEINTRESOURCEA(5)) == NULL &&
              GetProcAddress(rk, MAKEINTRESOURCEA(3)) == NULL,
          "no ordinals beyond the table");
    check(GetProcAddress(stiff, "SENGL") == NULL && GetProcAddress(rk, "SROSN") == NULL &&
              GetProcAddress(stiff, "DllMain") == NULL,
          "neither DLL exports the other's names or its entry point");
    if (srosa_fn == NULL || srosn_fn == NULL || sengl_fn == NULL) return 1;

    step_entry(srosn_fn, "SROSN", 14);
    step_entry(srosa_fn, "SROSA", 13);
    step_entry(sengl_fn, "SENGL", 12);

    KestrelPlatformExports exports;
    memcpy(&exports.srosn, &srosn_fn, sizeof srosn_fn);
    memcpy(&exports.srosa, &srosa_fn, sizeof srosa_fn);
    memcpy(&exports.sengl, &sengl_fn, sizeof sengl_fn);
    KestrelPlatformRun runs[KESTREL_PLATFORM_RUNS];
    kestrel_platform_run_all(&exports, runs);
    if (options.print_reference) {
        kestrel_platform_print_reference(runs);
    } else {
        failures += kestrel_platform_compare(runs, &options);
    }

    FreeLibrary(rk);
    FreeLibrary(stiff);
    printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
