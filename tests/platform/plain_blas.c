/*
 * plain_blas.c - the BLAS routines that the platform runs reach (dcopy,
 * dscal, daxpy, idamax, dgemv), in plain C with the reference BLAS's
 * operations in the reference BLAS's order, each product and each sum
 * rounded on its own (built with -ffp-contract=off where the compiler could
 * fuse them).
 *
 * Linked into a platform host that exports them (ELF), they take the place
 * of the system BLAS's routines for the libraries too. The platforms' BLAS
 * builds round differently (OpenBLAS kernels, x87 on i386, fused
 * multiply-adds on aarch64); with these in their place a build whose own
 * arithmetic is the reference's must reproduce the x86-64 runs bit for bit,
 * which shows that the BLAS is the only source of the differences.
 *
 * Fortran conventions: every argument by reference, the hidden length of a
 * character argument after the others, 1-based results, and a negative
 * increment walking the vector from its far end.
 */
#include <math.h>
#include <stddef.h>

#if defined(__GNUC__)
#define PLAIN_BLAS_EXPORT __attribute__((visibility("default")))
#else
#define PLAIN_BLAS_EXPORT
#endif

/* Calls of these routines, so that the host can tell that the libraries
 * reached them and not the system BLAS's. */
PLAIN_BLAS_EXPORT long kestrel_plain_blas_calls;
long kestrel_plain_blas_calls = 0;

/* 0-based position of element i of a vector of n with increment inc. */
static ptrdiff_t position(int n, int inc, int i) {
    return inc >= 0 ? (ptrdiff_t)i * inc : (ptrdiff_t)(n - 1 - i) * -inc;
}

PLAIN_BLAS_EXPORT void dcopy_(const int* n, const double* x, const int* incx, double* y,
                              const int* incy);
PLAIN_BLAS_EXPORT void dscal_(const int* n, const double* alpha, double* x, const int* incx);
PLAIN_BLAS_EXPORT void daxpy_(const int* n, const double* alpha, const double* x, const int* incx,
                              double* y, const int* incy);
PLAIN_BLAS_EXPORT int idamax_(const int* n, const double* x, const int* incx);
PLAIN_BLAS_EXPORT void dgemv_(const char* trans, const int* m, const int* n, const double* alpha,
                              const double* a, const int* lda, const double* x, const int* incx,
                              const double* beta, double* y, const int* incy, size_t trans_len);

void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy) {
    ++kestrel_plain_blas_calls;
    for (int i = 0; i < *n; ++i) y[position(*n, *incy, i)] = x[position(*n, *incx, i)];
}

/* As the reference: nothing for n < 1, a non-positive increment or alpha 1. */
void dscal_(const int* n, const double* alpha, double* x, const int* incx) {
    ++kestrel_plain_blas_calls;
    if (*n <= 0 || *incx <= 0 || *alpha == 1.0) return;
    for (int i = 0; i < *n; ++i) x[(ptrdiff_t)i * *incx] = *alpha * x[(ptrdiff_t)i * *incx];
}

/* As the reference: nothing for n < 1 or alpha 0. */
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y,
            const int* incy) {
    ++kestrel_plain_blas_calls;
    if (*n <= 0 || *alpha == 0.0) return;
    for (int i = 0; i < *n; ++i) {
        const ptrdiff_t iy = position(*n, *incy, i);
        const double product = *alpha * x[position(*n, *incx, i)];
        y[iy] = y[iy] + product;
    }
}

/* As the reference: 0 for n < 1 or a non-positive increment, else the
 * first position of the largest magnitude, from 1. */
int idamax_(const int* n, const double* x, const int* incx) {
    ++kestrel_plain_blas_calls;
    if (*n < 1 || *incx <= 0) return 0;
    int best = 0;
    double largest = fabs(x[0]);
    for (int i = 1; i < *n; ++i) {
        const double v = fabs(x[(ptrdiff_t)i * *incx]);
        if (v > largest) {
            largest = v;
            best = i;
        }
    }
    return best + 1;
}

/* y := alpha op(A) x + beta y, op(A) = A or A^T, with the reference's loops:
 * y first scaled by beta (set to 0 for beta 0), then for A a column at a
 * time, y_i += (alpha x_j) a_ij, and for A^T a dot product per column,
 * y_j += alpha (sum_i a_ij x_i). Nothing for an empty A or for alpha 0 with
 * beta 1. (The argument checks that stop the program with a message are
 * left to the callers, which pass only legal arguments.) */
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, size_t trans_len) {
    ++kestrel_plain_blas_calls;
    (void)trans_len;
    if (*m == 0 || *n == 0 || (*alpha == 0.0 && *beta == 1.0)) return;
    const int transposed = *trans != 'N' && *trans != 'n';
    const int leny = transposed ? *n : *m;
    const int lenx = transposed ? *m : *n;
    if (*beta != 1.0) {
        for (int i = 0; i < leny; ++i) {
            double* yi = &y[position(leny, *incy, i)];
            *yi = *beta == 0.0 ? 0.0 : *beta * *yi;
        }
    }
    if (*alpha == 0.0) return;
    for (int j = 0; j < *n; ++j) {
        const double* column = a + (ptrdiff_t)j * *lda;
        if (!transposed) {
            const double temp = *alpha * x[position(lenx, *incx, j)];
            for (int i = 0; i < *m; ++i) {
                double* yi = &y[position(leny, *incy, i)];
                const double product = temp * column[i];
                *yi = *yi + product;
            }
        } else {
            double temp = 0.0;
            for (int i = 0; i < *m; ++i) {
                const double product = column[i] * x[position(lenx, *incx, i)];
                temp = temp + product;
            }
            double* yj = &y[position(leny, *incy, j)];
            const double scaled = *alpha * temp;
            *yj = *yj + scaled;
        }
    }
}
