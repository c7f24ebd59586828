// The solver libraries: loaded from a folder or files, or linked by the
// program. The integrators share them, so they close with the last holder.
#include <memory>
#include <string>

#include "c_api.hpp"

namespace kestrel::host_c {
namespace {

std::string in_folder(const char* folder, const char* name) {
    const std::string f = folder != nullptr ? folder : "";
    if (f.empty()) return name;
    return f.back() == '/' ? f + name : f + "/" + name;
}

int hand_out(kestrel_solvers** out, std::shared_ptr<Solvers> s) {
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
        auto s = std::make_shared<Solvers>();
        s->stiff.emplace(kestrel::host_c::in_folder(folder, kestrel::host::stiff_library_name));
        s->rk.emplace(kestrel::host_c::in_folder(folder, kestrel::host::rk_library_name));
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
        s->exports = kestrel::host::Exports{srosn, srosa, sengl};
        return kestrel::host_c::hand_out(solvers, std::move(s));
    });
}

int kestrel_solvers_have(const kestrel_solvers* solvers, int method, int* available) {
    return guarded("kestrel_solvers_have", [&] {
        require(solvers, "solvers");
        require(available, "available");
        const kestrel::host::Exports& e = solvers->shared->exports;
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

void kestrel_solvers_free(kestrel_solvers* solvers) { delete solvers; }

} // extern "C"
