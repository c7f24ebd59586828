// kestrel --version: the command's version and the library files it loads.
// The libraries export no version of their own; the version of a loaded file
// is the one its name carries (libkestrel_stiff.so.0.1.0), after the links
// from the loader's name are followed.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app.hpp"
#include "settings.hpp"

namespace kestrel::cli {

namespace {

std::string resolved(const char* file) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::canonical(file, ec);
    return ec ? std::string(file) : path.string();
}

// The version in a file name such as libkestrel_rk.so.0.1.0.
std::string version_in_name(const std::string& file) {
    const std::size_t so = file.rfind(".so.");
    return so == std::string::npos ? "(no version in the file name)" : file.substr(so + 4);
}

void print_library(const char* name, const void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
        std::printf("%-18s loaded, file unknown\n", name);
        return;
    }
    const std::string file = resolved(info.dli_fname);
    std::printf("%-18s %-8s %s\n", name, version_in_name(file).c_str(), file.c_str());
}

// The BLAS and LAPACK files the libraries brought in, as the loader found
// them (Debian chooses them through its alternatives).
std::vector<std::string> loaded_linear_algebra() {
    std::vector<std::string> files;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string file = info->dlpi_name ? info->dlpi_name : "";
            const std::string name = std::filesystem::path(file).filename().string();
            if (name.rfind("libblas", 0) == 0 || name.rfind("liblapack", 0) == 0 ||
                name.rfind("libopenblas", 0) == 0 || name.rfind("libblis", 0) == 0) {
                static_cast<std::vector<std::string>*>(data)->push_back(file);
            }
            return 0;
        },
        &files);
    return files;
}

} // namespace

int run_version(const std::string& lib_dir) {
    std::printf("kestrel %s (host kit %s, built in)\n", command_version, command_version);
    const Solvers solvers = load_solvers(lib_dir);
    print_library("libkestrel_stiff", reinterpret_cast<const void*>(solvers.exports().srosn));
    print_library("libkestrel_rk", reinterpret_cast<const void*>(solvers.exports().sengl));
    for (const std::string& file : loaded_linear_algebra()) {
        std::printf("%-18s %s\n", "  uses", resolved(file.c_str()).c_str());
    }
    return 0;
}

} // namespace kestrel::cli
