#include "invert_matrix_previous.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "kestrel.h"

extern "C" {
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
}

namespace kestrel::stiff::previous {

namespace {

constexpr std::int32_t small_inverse_limit = 32;

bool gauss_jordan_inverse(int n, double* a, int* pivots, double* factors) noexcept {
    const auto at = [a, n](int i, int j) -> double& { return a[i + j * n]; };
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i) {
            if (std::fabs(at(i, k)) > std::fabs(at(p, k))) p = i;
        }
        pivots[k] = p;
        if (at(p, k) == 0.0) return false;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(at(k, j), at(p, j));
        }
        const double inverse_pivot = 1.0 / at(k, k);
        for (int i = 0; i < n; ++i) {
            factors[i] = i == k ? 0.0 : at(i, k);
            at(i, k) = 0.0;
        }
        at(k, k) = 1.0;
        for (int j = 0; j < n; ++j) {
            const double akj = at(k, j) * inverse_pivot;
            at(k, j) = akj;
            double* column = a + j * n;
            for (int i = 0; i < n; ++i) column[i] -= factors[i] * akj;
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        if (pivots[k] != k) {
            for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, pivots[k]));
        }
    }
    return true;
}

} // namespace

void invert_matrix(std::int32_t n, const double* matrix, double* inverse,
                   const InversionScratch& scratch, std::int32_t* status) noexcept {
    *status = STATUS_OK;
    if (n == 1) {
        if (matrix[0] == 0.0) {
            *status = STATUS_FAILURE;
            return;
        }
        inverse[0] = 1.0 / matrix[0];
        return;
    }
    const int count = n * n, unit = 1;
    dcopy_(&count, matrix, &unit, inverse, &unit);
    if (n <= small_inverse_limit) {
        if (!gauss_jordan_inverse(n, inverse, scratch.pivots, scratch.workspace)) {
            *status = STATUS_FAILURE;
        }
        return;
    }
    int info = 0;
    dgetrf_(&n, &n, inverse, &n, scratch.pivots, &info);
    if (info != 0) {
        *status = STATUS_FAILURE;
        return;
    }
    dgetri_(&n, inverse, &n, scratch.pivots, scratch.workspace, &scratch.lwork, &info);
    if (info != 0) {
        *status = STATUS_FAILURE;
    }
}

} // namespace kestrel::stiff::previous
