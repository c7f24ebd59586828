// The Fortran BLAS and LAPACK routines that the two solver libraries call:
// prototypes only, and the one macro that turns a routine's name into its
// linker symbol. Each library reaches them through thin forwarders of its own
// (stiff/blas.hpp, explicit/blas.hpp), so the libraries share no code; what
// they share here is the interface of the BLAS they link, which has one true
// form. This folder is on no include path and is not installed: each blas.hpp
// includes this file by its relative path.
//
// Every argument of a Fortran routine is passed by reference. A character
// argument carries a hidden length, passed by value after the declared
// arguments (size_t with gfortran 8 and later, which builds Debian's
// reference BLAS and LAPACK, OpenBLAS, and the mingw-w64 archives linked into
// the Windows DLLs).
#pragma once

#include <cstddef>

// gfortran's mangling, on ELF and mingw-w64 alike: the name in lower case
// with one trailing underscore. A build for another BLAS may define its own.
#ifndef KESTREL_F77
#define KESTREL_F77(lower, UPPER) lower##_
#endif

static_assert(sizeof(int) == 4, "BLAS integers are the 32-bit n of the interface");

extern "C" {
void KESTREL_F77(dcopy, DCOPY)(const int* n, const double* x, const int* incx, double* y,
                               const int* incy);
void KESTREL_F77(dscal, DSCAL)(const int* n, const double* alpha, double* x, const int* incx);
void KESTREL_F77(daxpy, DAXPY)(const int* n, const double* alpha, const double* x,
                               const int* incx, double* y, const int* incy);
int KESTREL_F77(idamax, IDAMAX)(const int* n, const double* x, const int* incx);
void KESTREL_F77(dgemv, DGEMV)(const char* trans, const int* m, const int* n, const double* alpha,
                               const double* a, const int* lda, const double* x, const int* incx,
                               const double* beta, double* y, const int* incy,
                               std::size_t trans_len);
void KESTREL_F77(dgemm, DGEMM)(const char* transa, const char* transb, const int* m, const int* n,
                               const int* k, const double* alpha, const double* a, const int* lda,
                               const double* b, const int* ldb, const double* beta, double* c,
                               const int* ldc, std::size_t transa_len, std::size_t transb_len);
void KESTREL_F77(dtrsm, DTRSM)(const char* side, const char* uplo, const char* transa,
                               const char* diag, const int* m, const int* n, const double* alpha,
                               const double* a, const int* lda, double* b, const int* ldb,
                               std::size_t side_len, std::size_t uplo_len, std::size_t transa_len,
                               std::size_t diag_len);
void KESTREL_F77(dgetrf, DGETRF)(const int* m, const int* n, double* a, const int* lda,
                                 int* ipiv, int* info);
void KESTREL_F77(dtrtri, DTRTRI)(const char* uplo, const char* diag, const int* n, double* a,
                                 const int* lda, int* info, std::size_t uplo_len,
                                 std::size_t diag_len);
void KESTREL_F77(dgetri, DGETRI)(const int* n, double* a, const int* lda, const int* ipiv,
                                 double* work, const int* lwork, int* info);
}
