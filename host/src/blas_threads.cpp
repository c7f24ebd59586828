#include "kestrel/host/blas_threads.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace kestrel::host {

namespace {

void* lookup(const char* name, const Library* via) {
    if (void* p = dlsym(RTLD_DEFAULT, name)) return p;
    return via != nullptr ? via->find(name) : nullptr;
}

template <class Function>
Function as(void* p) {
    return reinterpret_cast<Function>(p);
}

// The file that holds `address`, with symbolic links resolved (Debian's
// libblas.so.3 is a link through the alternatives to the implementation).
std::string file_of(void* address) {
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

} // namespace

// Each implementation's own setter, in the order a BLAS that offers several
// names would be recognised by (OpenBLAS also exports goto_set_num_threads).
BlasThreads::BlasThreads(const Library* via) {
    file_ = file_of(lookup("dgemm_", via));
    if (void* set = lookup("openblas_set_num_threads", via)) {
        name_ = "OpenBLAS";
        get_int_ = as<int (*)()>(lookup("openblas_get_num_threads", via));
        // 0: a serial build, whose setter does nothing; 1: pthreads; 2: OpenMP.
        const auto parallel = as<int (*)()>(lookup("openblas_get_parallel", via));
        const int mode = parallel != nullptr ? parallel() : 1;
        flavour_ = mode == 0 ? "serial" : mode == 2 ? "OpenMP" : "pthreads";
        if (mode != 0) set_int_ = as<void (*)(int)>(set);
    } else if (void* set_blis = lookup("bli_thread_set_num_threads", via)) {
        name_ = "BLIS";
        // dim_t is the build's integer type; its size decides how the
        // count travels (the size itself comes back in the low 32 bits).
        const auto size = as<int (*)()>(lookup("bli_info_get_int_type_size", via));
        dim_is_64_ = size == nullptr || size() == 64;
        set_dim_ = as<void (*)(std::int64_t)>(set_blis);
        get_dim_ = as<std::int64_t (*)()>(lookup("bli_thread_get_num_threads", via));
    } else if (void* set_mkl = lookup("MKL_Set_Num_Threads", via)) {
        name_ = "MKL";
        set_int_ = as<void (*)(int)>(set_mkl);
        get_int_ = as<int (*)()>(lookup("MKL_Get_Max_Threads", via));
    } else if (void* set_flexi = lookup("flexiblas_set_num_threads", via)) {
        name_ = "FlexiBLAS";
        set_int_ = as<void (*)(int)>(set_flexi);
        get_int_ = as<int (*)()>(lookup("flexiblas_get_num_threads", via));
    } else if (void* set_goto = lookup("goto_set_num_threads", via)) {
        name_ = "GotoBLAS";
        set_int_ = as<void (*)(int)>(set_goto);
    }
    initial_ = threads();
}

int BlasThreads::threads() const {
    if (get_int_ != nullptr) return get_int_();
    if (get_dim_ != nullptr) {
        const std::int64_t count = get_dim_();
        return static_cast<int>(dim_is_64_ ? count : static_cast<std::int32_t>(count));
    }
    return 0;
}

bool BlasThreads::set(int threads) const {
    if (threads < 1 || !adjustable()) return false;
    if (set_int_ != nullptr) {
        set_int_(threads);
    } else {
        set_dim_(threads);
    }
    return true;
}

std::string BlasThreads::describe() const {
    if (name_.empty()) {
        return "no run-time thread setting" + (file_.empty() ? std::string() : " (" + file_ + ")");
    }
    std::string text = name_;
    if (!flavour_.empty()) text += " (" + flavour_ + ")";
    const int count = threads();
    if (count > 0) text += ", " + std::to_string(count) + (count == 1 ? " thread" : " threads");
    return text;
}

} // namespace kestrel::host
