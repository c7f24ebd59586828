// Whether the AVX2 forms of the inversion kernels may run in this process.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define KESTREL_AVX2_KERNELS 1
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KESTREL_KNOWS_VALGRIND 1
#endif
#endif

namespace kestrel::stiff {

#ifdef KESTREL_AVX2_KERNELS
// True where the processor has AVX2 (libgcc's constructor has filled in its
// features by the time any export runs; this reads one bit of them) and the
// process does not run under valgrind: valgrind 3.19 decodes AVX2 but stops
// with SIGILL on some of the VEX encodings gcc emits in these kernels (vmovq
// between two registers). The plain forms give the same bits, so memcheck
// still checks the same arithmetic and the same accesses. Without valgrind's
// header at build time the check compiles to the processor's bit alone.
inline bool avx2_kernels_usable() noexcept {
    if (!__builtin_cpu_supports("avx2")) return false;
#ifdef KESTREL_KNOWS_VALGRIND
    if (RUNNING_ON_VALGRIND) return false;
#endif
    return true;
}
#endif

} // namespace kestrel::stiff
