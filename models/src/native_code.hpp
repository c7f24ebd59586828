// Native code compiled in memory from C source by TinyCC (libtcc): the
// model files' functions without an interpreter in between. The code may
// call only the functions of c_source.hpp's external_functions(), which it
// is linked against explicitly; nothing of the process is looked up by name.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::models::detail {

// The code generator is missing from this build, or refused the source.
class CodeGenerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NativeCode {
public:
    using Function = void (*)(double t, const double* y, const double* p, double* out, double* s);

    // Whether this build has the code generator, and its name.
    static bool available();
    static const char* generator();

    // Compiles `source` and looks up each of `symbols`. Throws
    // CodeGenerationError with the compiler's first message. The compiler
    // runs under a lock (it keeps global state); the code it made is
    // read-only and may run on any number of threads at once.
    NativeCode(const std::string& source, std::span<const char* const> symbols);
    ~NativeCode();
    NativeCode(const NativeCode&) = delete;
    NativeCode& operator=(const NativeCode&) = delete;

    // The function compiled for symbols[k].
    Function function(std::size_t k) const { return functions_[k]; }

private:
    void* memory_ = nullptr; // the code and its data, mapped read and execute
    std::size_t size_ = 0;
    std::vector<Function> functions_;
};

} // namespace kestrel::models::detail
