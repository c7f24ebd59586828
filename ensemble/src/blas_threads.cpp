#include "blas_threads.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "kestrel/host/blas_threads.hpp"

namespace kestrel::ensemble::detail {

namespace {

// The solver library that holds the exports' code, opened once more: a
// library loaded with RTLD_LOCAL reaches its BLAS only through its own
// dependencies, which host::BlasThreads then searches.
std::optional<host::Library> solver_library(const host::Exports& e) {
    void* code = e.srosn != nullptr   ? reinterpret_cast<void*>(e.srosn)
                 : e.srosa != nullptr ? reinterpret_cast<void*>(e.srosa)
                                      : reinterpret_cast<void*>(e.sengl);
    Dl_info info;
    if (code == nullptr || dladdr(code, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
    try {
        return host::Library(info.dli_fname);
    } catch (const host::LoadError&) {
        return std::nullopt;
    }
}

struct Found {
    std::optional<host::Library> solver;
    std::optional<host::BlasThreads> blas;
};

Found find_blas(const host::Exports& e) {
    Found f;
    f.solver = solver_library(e);
    f.blas.emplace(f.solver ? &*f.solver : nullptr);
    return f;
}

std::mutex guard_mutex;
int guards = 0;
int saved_threads = 0;
Found active;

} // namespace

// OpenBLAS's serial builds (the OpenBLAS whose thread count cannot be set;
// Debian's libopenblas0-serial, 0.3.21) share buffers among calls without
// guarding them in their level-3 and LAPACK routines: calls from several
// threads at once give results that differ from the same calls made one at
// a time (by about 1e-6 relative in an ensemble of 40-equation stiff
// members, whose inversions go to LAPACK). Its threaded builds guard them.
std::string concurrent_blas_hazard(const host::Exports& exports) {
    const Found f = find_blas(exports);
    if (f.blas->name() != "OpenBLAS" || f.blas->adjustable()) return {};
    return "the BLAS is " + f.blas->describe() + " (" + f.blas->file() +
           "), whose calls from several threads at once give wrong results";
}

SingleThreadedBlas::SingleThreadedBlas(const host::Exports& exports) {
    const std::lock_guard lock(guard_mutex);
    if (guards++ > 0) return;
    active = find_blas(exports);
    if (!active.blas->adjustable()) return;
    saved_threads = active.blas->threads();
    active.blas->set(1);
}

SingleThreadedBlas::~SingleThreadedBlas() {
    const std::lock_guard lock(guard_mutex);
    if (--guards > 0) return;
    if (active.blas && active.blas->adjustable() && saved_threads > 0) active.blas->set(saved_threads);
    active = {};
}

} // namespace kestrel::ensemble::detail
