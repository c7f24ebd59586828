#include "settings.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "usage_error.hpp"

namespace kestrel::cli {

std::string library_folder(const std::string& requested) {
    if (!requested.empty()) return requested;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const char* relative : {KESTREL_RELATIVE_LIBDIR, "../lib"}) {
            const std::filesystem::path folder = exe.parent_path() / relative;
            if (std::filesystem::exists(folder / host::stiff_library_name, ec)) {
                return folder.lexically_normal().string();
            }
        }
    }
    return ""; // the loader's own search by name
}

host::Method choose_method(const problems::Entry& entry, const std::string& method) {
    const bool rosenbrock = method.empty() ? entry.stiff : method == "rosenbrock";
    if (!rosenbrock) return host::Method::sengl;
    return entry.autonomous ? host::Method::srosa : host::Method::srosn;
}

host::Tolerances choose_tolerances(const problems::Entry& entry, const SolveSettings& s) {
    const bool plain = s.eps || s.threshold;
    const bool componentwise = s.atol || s.rtol;
    if (plain && componentwise) {
        throw UsageError("use either --eps/--threshold or --atol/--rtol, not both");
    }
    if (plain) return host::Tolerances::plain(s.eps.value_or(1e-6), s.threshold.value_or(1.0));
    const double rtol = s.rtol.value_or(s.atol ? 0.0 : 1e-6);
    const double atol = s.atol.value_or(rtol * entry.atol_scale);
    if (!(atol > 0.0)) throw UsageError("--atol must be positive");
    return host::Tolerances::componentwise({atol}, {rtol});
}

std::string apply_blas_threads(const std::string& setting, std::size_t n,
                               const host::LoadedSolvers& solvers) {
    int requested = 0;
    if (setting != "auto") {
        std::size_t used = 0;
        try {
            requested = std::stoi(setting, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != setting.size() || requested < 1) {
            throw UsageError("--blas-threads must be auto or a positive count: " + setting);
        }
    }
    const host::BlasThreads blas(&solvers.stiff_library());
    if (!blas.adjustable()) {
        if (requested > 1) {
            std::fprintf(stderr, "kestrel: --blas-threads %d ignored: %s\n", requested,
                         blas.describe().c_str());
        }
        return blas.describe();
    }
    const int threads =
        requested > 0 ? requested : host::automatic_blas_threads(n, blas.initial_threads());
    blas.set(threads);
    return blas.describe() + (requested > 0 ? "" : " (auto for n = " + std::to_string(n) + ")");
}

} // namespace kestrel::cli
