#include "blas_threads.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kestrel::ensemble::detail {

namespace {

// The thread-count setters of the BLAS libraries that have them (OpenBLAS,
// BLIS), looked up at run time among the libraries already loaded, so that
// nothing here links a BLAS; the reference BLAS has none and needs none.
struct Setter {
    void* handle = nullptr; // held open while the count is to be given back
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
};

template <class F> F lookup(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

Setter find_setter() {
    for (const char* file : {"libblas.so.3", "libopenblas.so.0", "libblis.so.4"}) {
        void* handle = dlopen(file, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) continue;
        Setter s;
        s.handle = handle;
        s.get = lookup<int (*)()>(handle, "openblas_get_num_threads");
        s.set = lookup<void (*)(int)>(handle, "openblas_set_num_threads");
        if (s.get == nullptr || s.set == nullptr) {
            s.get = lookup<int (*)()>(handle, "bli_thread_get_num_threads");
            s.set = lookup<void (*)(int)>(handle, "bli_thread_set_num_threads");
        }
        if (s.get != nullptr && s.set != nullptr) return s;
        dlclose(handle);
    }
    return {};
}

// The loaded BLAS library, if it is one of those above (a handle that the
// caller closes), else null.
void* loaded_blas() {
    for (const char* file : {"libblas.so.3", "libopenblas.so.0", "libblis.so.4"}) {
        if (void* handle = dlopen(file, RTLD_LAZY | RTLD_NOLOAD)) return handle;
    }
    return nullptr;
}

std::mutex guard_mutex;
int guards = 0;
int saved_threads = 0;
Setter active;

} // namespace

// OpenBLAS's serial builds (openblas_get_parallel() == 0; Debian's
// libopenblas0-serial, 0.3.21) share buffers among calls without guarding
// them in their level-3 and LAPACK routines: calls from several threads at
// once give results that differ from the same calls made one at a time (by
// about 1e-6 relative in an ensemble of 40-equation stiff members, whose
// inversions go to LAPACK). Its threaded builds guard them.
std::string concurrent_blas_hazard() {
    void* blas = loaded_blas();
    if (blas == nullptr) return {};
    const auto parallel = lookup<int (*)()>(blas, "openblas_get_parallel");
    const auto config = lookup<char* (*)()>(blas, "openblas_get_config");
    std::string hazard;
    if (parallel != nullptr && parallel() == 0) {
        hazard = "the BLAS is OpenBLAS's serial build";
        if (config != nullptr) hazard += std::string(" (") + config() + ")";
        hazard += ", whose calls from several threads at once give wrong results";
    }
    dlclose(blas);
    return hazard;
}

SingleThreadedBlas::SingleThreadedBlas() {
    const std::lock_guard lock(guard_mutex);
    if (guards++ > 0) return;
    active = find_setter();
    if (active.set == nullptr) return;
    saved_threads = active.get();
    active.set(1);
}

SingleThreadedBlas::~SingleThreadedBlas() {
    const std::lock_guard lock(guard_mutex);
    if (--guards > 0 || active.set == nullptr) return;
    if (saved_threads > 0) active.set(saved_threads);
    dlclose(active.handle);
    active = {};
}

} // namespace kestrel::ensemble::detail
