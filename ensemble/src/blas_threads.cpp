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

std::mutex guard_mutex;
int guards = 0;
int saved_threads = 0;
Setter active;

} // namespace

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
