// The solver libraries: loaded from a folder or files, or linked by the
// program. The integrators share them, so they close with the last holder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "c_api.hpp"

namespace kestrel::host_c {
namespace {

// NULL and "" both give the bare name, which leaves the search to the loader. Otherwise exactly
// one slash is ensured at the join: "lib" and "lib/" both give "lib/" plus the name. The empty
// case must return first, because back() needs at least one character.
std::string in_folder(const char* folder, const char* name) {
    const std::string f = folder != nullptr ? folder : "";
    if (f.empty()) return name;
    return f.back() == '/' ? f + name : f + "/" + name;
}

// The last step of all three constructors, called once the exports are set. It fills blas in every
// case, which the thread functions below rely on when they dereference it unchecked. The caller's
// pointer is written only after everything has succeeded.
int hand_out(kestrel_solvers** out, std::shared_ptr<Solvers> s) {
    // The BLAS is looked up through the stiff library if there is one, else through the
    // Runge-Kutta one. With linked exports neither is held and via is null. The pointer refers
    // into the shared Solvers object, which stays in place when the shared_ptr is moved.
    const host::Library* via = s->stiff ? &*s->stiff : s->rk ? &*s->rk : nullptr;
    s->blas.emplace(via);
    *out = new kestrel_solvers{std::move(s)};
    return KESTREL_OK;
}

} // namespace
} // namespace kestrel::host_c

using kestrel::host_c::guarded;
using kestrel::host_c::require;
using kestrel::host_c::Solvers;

extern "C" {

int kestrel_solvers_load(kestrel_solvers** solvers, const char* folder) {
    return guarded("kestrel_solvers_load", [&] {
        require(solvers, "solvers");
        *solvers = nullptr;
        // The caller's pointer is already NULL here, so if a load or bind below throws, it stays
        // NULL and s releases whatever was opened so far.
        auto s = std::make_shared<Solvers>();
        s->stiff.emplace(kestrel::host_c::in_folder(folder, kestrel::host::stiff_library_name));
        s->rk.emplace(kestrel::host_c::in_folder(folder, kestrel::host::rk_library_name));
        // The inner call binds the stiff exports, and bind_rk then adds to that set. The exports
        // point into the loaded libraries, so both are kept in the same Solvers object and live
        // equally long.
        s->exports = kestrel::host::bind_rk(*s->rk, kestrel::host::bind_stiff(*s->stiff));
        return kestrel::host_c::hand_out(solvers, std::move(s));
    });
}

int kestrel_solvers_load_files(kestrel_solvers** solvers, const char* stiff_file,
                               const char* rk_file) {
    return guarded("kestrel_solvers_load_files", [&] {
        require(solvers, "solvers");
        *solvers = nullptr;
        if (stiff_file == nullptr && rk_file == nullptr) {
            throw kestrel::host_c::Failure(KESTREL_ERROR_NULL, "both files are NULL");
        }
        auto s = std::make_shared<Solvers>();
        if (stiff_file != nullptr) {
            s->stiff.emplace(stiff_file);
            // The set so far is passed in and the extended one stored back, so each library adds
            // its part without losing the other's. With rk_file alone, srosn and srosa stay null.
            s->exports = kestrel::host::bind_stiff(*s->stiff, s->exports);
        }
        if (rk_file != nullptr) {
            s->rk.emplace(rk_file);
            s->exports = kestrel::host::bind_rk(*s->rk, s->exports);
        }
        return kestrel::host_c::hand_out(solvers, std::move(s));
    });
}

int kestrel_solvers_from_exports(kestrel_solvers** solvers, kestrel_srosn_export srosn,
                                 kestrel_srosa_export srosa, kestrel_sengl_export sengl) {
    return guarded("kestrel_solvers_from_exports", [&] {
        require(solvers, "solvers");
        *solvers = nullptr;
        if (srosn == nullptr && srosa == nullptr && sengl == nullptr) {
            throw kestrel::host_c::Failure(KESTREL_ERROR_NULL, "all three exports are NULL");
        }
        auto s = std::make_shared<Solvers>();
        // The order must match the members of Exports. No library is held here, so the code behind
        // these pointers has to stay loaded by the program's own doing.
        s->exports = kestrel::host::Exports{srosn, srosa, sengl};
        return kestrel::host_c::hand_out(solvers, std::move(s));
    });
}

int kestrel_solvers_have(const kestrel_solvers* solvers, int method, int* available) {
    return guarded("kestrel_solvers_have", [&] {
        require(solvers, "solvers");
        require(available, "available");
        const kestrel::host::Exports& e = solvers->shared->exports;
        // Each comparison yields a bool, stored as 1 or 0. An unknown method throws and leaves
        // *available unwritten.
        switch (method) {
        case KESTREL_METHOD_SROSN: *available = e.srosn != nullptr; break;
        case KESTREL_METHOD_SROSA: *available = e.srosa != nullptr; break;
        case KESTREL_METHOD_SENGL:
        case KESTREL_METHOD_NONSTIFF: *available = e.sengl != nullptr; break;
        case KESTREL_METHOD_STIFF: *available = e.srosn != nullptr; break; // runs any problem
        default:
            throw kestrel::host_c::Failure(KESTREL_ERROR_ARGUMENT,
                                           "unknown method " + std::to_string(method));
        }
        return KESTREL_OK;
    });
}

int kestrel_set_blas_threads(const kestrel_solvers* solvers, int threads) {
    return guarded("kestrel_set_blas_threads", [&] {
        require(solvers, "solvers");
        // Negative counts must be stopped here, because the choice below would treat them like 0.
        if (threads < 0) {
            throw kestrel::host_c::Failure(KESTREL_ERROR_ARGUMENT,
                                           "threads must be 0 (the BLAS's own) or more");
        }
        const kestrel::host::BlasThreads& blas = *solvers->shared->blas;
        // Zero restores the count noted when the solvers were made: if that was 8, set(8) is
        // called. If the BLAS could not tell it, count falls below 1 and the next test reports the
        // setting as unavailable.
        const int count = threads > 0 ? threads : blas.initial_threads();
        // The order matters: set is tried only on an adjustable BLAS and with a count of at least
        // 1.
        if (!blas.adjustable() || count < 1 || !blas.set(count)) {
            throw kestrel::host_c::Failure(KESTREL_ERROR_UNAVAILABLE,
                                           "the BLAS's thread count cannot be set: " +
                                               blas.describe());
        }
        return KESTREL_OK;
    });
}

int kestrel_get_blas_threads(const kestrel_solvers* solvers, int* threads, char* description,
                             size_t size) {
    return guarded("kestrel_get_blas_threads", [&] {
        require(solvers, "solvers");
        require(threads, "threads");
        const kestrel::host::BlasThreads& blas = *solvers->shared->blas;
        *threads = blas.threads();
        if (description != nullptr && size > 0) {
            const std::string text = blas.describe();
            // One byte is reserved for the NUL: a 20-character text and size 8 give 7 characters
            // and the NUL at index 7. The size > 0 test above keeps size - 1 from wrapping round
            // to a huge value.
            const size_t length = std::min(text.size(), size - 1);
            std::memcpy(description, text.data(), length);
            description[length] = '\0';
        }
        return KESTREL_OK;
    });
}

int kestrel_blas_policy_threads(const kestrel_solvers* solvers, int n, int* threads) {
    return guarded("kestrel_blas_policy_threads", [&] {
        require(solvers, "solvers");
        require(threads, "threads");
        // Checked before the cast below, which would turn a negative n into a huge unsigned size.
        if (n < 1) {
            throw kestrel::host_c::Failure(KESTREL_ERROR_ARGUMENT,
                                           "n must be at least 1, not " + std::to_string(n));
        }
        *threads = kestrel::host::automatic_blas_threads(static_cast<std::size_t>(n),
                                                         solvers->shared->blas->initial_threads());
        return KESTREL_OK;
    });
}

// Returns the value itself, not an error code, as it takes no arguments and cannot fail.
int kestrel_blas_policy_crossover(void) {
    return static_cast<int>(kestrel::host::blas_thread_crossover);
}

// Deletes only the handle with its shared_ptr; deleting NULL does nothing.
void kestrel_solvers_free(kestrel_solvers* solvers) { delete solvers; }

} // extern "C"
