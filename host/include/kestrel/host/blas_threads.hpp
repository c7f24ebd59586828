// The thread count of whichever BLAS the process has loaded, set at run
// time. The kit links no BLAS: it looks each implementation's own setter up
// by name (openblas_set_num_threads, bli_thread_set_num_threads,
// mkl_set_num_threads, flexiblas_set_num_threads, goto_set_num_threads).
// The reference BLAS has none, and needs none: it runs on the caller's
// thread. The setting is process-wide, as the BLAS keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrel/host/library.hpp"

namespace kestrel::host {

class BlasThreads {
public:
    // Looks the controls up in the program's global scope and, when `via`
    // is given, among that library's dependencies: LoadedSolvers opens the
    // solvers with RTLD_LOCAL, so their BLAS is reachable only through them
    // (LoadedSolvers::stiff_library()).
    explicit BlasThreads(const Library* via = nullptr);

    // "OpenBLAS", "BLIS", "MKL", "FlexiBLAS" or "GotoBLAS" when a setter was
    // found, else empty.
    const std::string& name() const { return name_; }
    // The file that provides dgemm_, links resolved, when it can be told.
    const std::string& file() const { return file_; }
    // Whether set() can change the count (a serial OpenBLAS cannot).
    bool adjustable() const { return set_int_ != nullptr || set_dim_ != nullptr; }
    // The count now, as the BLAS reports it; 0 when it cannot be asked.
    int threads() const;
    // The count when this object was made: the BLAS's own choice, unless the
    // process had set it before.
    int initial_threads() const { return initial_; }
    // Sets the count (at least 1); false, with nothing done, when the BLAS
    // has no setting.
    bool set(int threads) const;
    // One line for a report, e.g. "OpenBLAS (pthreads), 4 threads" or "no
    // run-time thread setting (.../blas/libblas.so.3)".
    std::string describe() const;

private:
    std::string name_, file_, flavour_;
    void (*set_int_)(int) = nullptr;
    void (*set_dim_)(std::int64_t) = nullptr; // BLIS's dim_t
    int (*get_int_)() = nullptr;
    std::int64_t (*get_dim_)() = nullptr;
    bool dim_is_64_ = true;
    int initial_ = 0;
};

// The kestrel command's default (--blas-threads auto): one thread below
// blas_thread_crossover equations, where a threaded BLAS only adds its
// hand-over cost to each of a call's small operations, and from there on
// the BLAS's own choice but at most blas_thread_cap threads: one thread per
// core, what OpenBLAS chooses by itself, made large calls many times slower
// than four on a shared machine, and more than four gained nothing.
// Measured with bench_blas_threads (BENCHMARKS.md, "BLAS threads").
inline constexpr std::size_t blas_thread_crossover = 512;
inline constexpr int blas_thread_cap = 4;

// The count the policy gives for n equations, given the BLAS's own choice
// (below 1 when the BLAS cannot tell, which the policy takes as one).
inline int automatic_blas_threads(std::size_t n, int blas_choice) {
    if (n < blas_thread_crossover || blas_choice < 1) return 1;
    return blas_choice < blas_thread_cap ? blas_choice : blas_thread_cap;
}

} // namespace kestrel::host
