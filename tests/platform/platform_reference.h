/* Results of the platform runs on x86-64 Linux, printed by
 * `kestrel_platform_check --print-reference` (the same doubles with OpenBLAS
 * and with Debian's reference BLAS/LAPACK, and with g++ and clang). Print
 * them again whenever a change to the libraries changes their rounding; the
 * Windows builds, whose arithmetic is the same, check these bit for bit. */
#ifndef KESTREL_PLATFORM_REFERENCE_H
#define KESTREL_PLATFORM_REFERENCE_H

typedef struct {
    const char* name;
    double t;
    double y[4];
    long steps;
} KestrelPlatformReference;

static const KestrelPlatformReference kestrel_platform_reference[3] = {
    {"rober/SROSA", 1000, {0.33687450697976512, 2.0136790360267659e-06, 0.66312347934119953, 0}, 136},
    {"prothero/SROSN", 3, {0.14112001189508105, 0, 0, 0}, 2864},
    {"twobody/SENGL", 6.2831853071795862, {0.50000000019933266, -8.9356817552926904e-09, 2.0629147105821755e-08, 1.7320508074236078}, 378},
};

#endif
