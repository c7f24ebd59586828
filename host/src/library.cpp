#include <dlfcn.h>

#include <utility>

#include "kestrel/host/library.hpp"

namespace kestrel::host {

Library::Library(std::string file) : file_(std::move(file)) {
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw LoadError("cannot load '" + file_ + "': " + (why ? why : "unknown loader error"));
    }
}

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : file_(std::move(other.file_)), handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        file_ = std::move(other.file_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* Library::symbol(const char* name) const {
    dlerror(); // clear any earlier message
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        throw LoadError("'" + file_ + "' has no symbol '" + name + "'");
    }
    return address;
}

void* Library::find(const char* name) const noexcept {
    // dlsym on a handle searches the object and its dependency tree.
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

namespace {
template <class Function>
Function bind(const Library& lib, const char* name) {
    return reinterpret_cast<Function>(lib.symbol(name));
}

std::string in_folder(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
} // namespace

Exports bind_stiff(const Library& stiff, Exports into) {
    into.srosn = bind<SrosnFunction>(stiff, "SROSN");
    into.srosa = bind<SrosaFunction>(stiff, "SROSA");
    return into;
}

Exports bind_rk(const Library& rk, Exports into) {
    into.sengl = bind<SenglFunction>(rk, "SENGL");
    return into;
}

LoadedSolvers::LoadedSolvers(const std::string& folder)
    : stiff_(in_folder(folder, stiff_library_name)), rk_(in_folder(folder, rk_library_name)),
      exports_(bind_rk(rk_, bind_stiff(stiff_))) {}

} // namespace kestrel::host
