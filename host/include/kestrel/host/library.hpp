// Reaching the solver libraries: their exports as function pointers, bound
// either by linking (linked.hpp) or by loading the shared libraries at run
// time by name.
#pragma once

#include <stdexcept>
#include <string>

#include "kestrel.h"

namespace kestrel::host {

using SrosnFunction = decltype(&SROSN);
using SrosaFunction = decltype(&SROSA);
using SenglFunction = decltype(&SENGL);

// The three exports; an integrator needs only the one of its method.
struct Exports {
    SrosnFunction srosn = nullptr;
    SrosaFunction srosa = nullptr;
    SenglFunction sengl = nullptr;
};

// A library file that cannot be loaded, or that lacks an export.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A shared library opened with dlopen, closed when the object goes.
class Library {
public:
    // `file` is a path or a bare name for the loader's search. Throws
    // LoadError naming the file and the loader's reason.
    explicit Library(std::string file);
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of an exported symbol; throws LoadError naming the file and
    // the symbol when it is missing.
    void* symbol(const char* name) const;
    // The same, searching the library and then its dependencies; nullptr
    // when the name is defined nowhere there.
    void* find(const char* name) const noexcept;
    const std::string& file() const { return file_; }

private:
    std::string file_;
    void* handle_ = nullptr;
};

// The file names of the two libraries.
inline constexpr const char* stiff_library_name = "libkestrel_stiff.so";
inline constexpr const char* rk_library_name = "libkestrel_rk.so";

// Both libraries loaded from one folder (or, with an empty folder, through the
// loader's search by name), with their exports bound.
class LoadedSolvers {
public:
    explicit LoadedSolvers(const std::string& folder = "");
    const Exports& exports() const { return exports_; }
    // The stiff library, through which its BLAS and LAPACK are reachable.
    const Library& stiff_library() const { return stiff_; }

private:
    Library stiff_;
    Library rk_;
    Exports exports_;
};

// Binds SROSN and SROSA from `stiff` and SENGL from `rk`.
Exports bind_stiff(const Library& stiff, Exports into = {});
Exports bind_rk(const Library& rk, Exports into = {});

} // namespace kestrel::host
