/*
 * Turns C source into callable machine code in this process's memory through libtcc; in a build
 * without it, the constructor throws. Compiling, sizing, mapping, placing and looking up symbols
 * follow in that order, and the pages become executable only at the end. Two local owners,
 * Compiler and Mapping, release what they hold if a step throws, and the mapping passes to the
 * NativeCode object last.
 */
#include "native_code.hpp"

#include "c_source.hpp"

#if KESTREL_HAVE_TCC
#include <libtcc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#endif

namespace kestrel::models::detail {

#if KESTREL_HAVE_TCC

namespace {

// libtcc keeps global state while it compiles: one compilation at a time.
std::mutex& compiler_lock() {
    static std::mutex lock;
    return lock;
}

// Owns one compiler state and the first message it reports. Copying is off because the state must
// be deleted once and the callback holds this object's address.
class Compiler {
public:
    Compiler() : state_(tcc_new()) {
        if (state_ == nullptr) throw CodeGenerationError("TinyCC could not start");
        tcc_set_error_func(state_, this, &Compiler::on_message);
    }
    ~Compiler() { tcc_delete(state_); }
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    TCCState* state() const { return state_; }

    [[noreturn]] void fail(const std::string& what) const {
        throw CodeGenerationError("TinyCC " + what + (first_error_.empty() ? "" : ": " + first_error_));
    }

private:
    static void on_message(void* self, const char* message) {
        auto* compiler = static_cast<Compiler*>(self);
        // Later messages are often consequences of the first, so only that one is kept for fail().
        if (compiler->first_error_.empty()) compiler->first_error_ = message;
    }

    TCCState* state_;
    std::string first_error_;
};

// Anonymous memory for the code, unmapped unless released.
struct Mapping {
    void* memory = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (memory != MAP_FAILED) munmap(memory, size);
    }
};

} // namespace

bool NativeCode::available() { return true; }
const char* NativeCode::generator() { return "TinyCC"; }

NativeCode::NativeCode(const std::string& source, std::span<const char* const> symbols) {
    // Declared before the Compiler, so the lock is still held while tcc_delete runs.
    const std::lock_guard<std::mutex> lock(compiler_lock());
    Compiler compiler;
    TCCState* s = compiler.state();
    // No C library, start files or compiler runtime, no warnings: the code
    // is linked against the functions added here and nothing else (an
    // undefined name is an error, not a look-up in the process).
    tcc_set_options(s, "-nostdlib -w");
    if (tcc_set_output_type(s, TCC_OUTPUT_MEMORY) < 0) compiler.fail("refused to compile to memory");
    for (const ExternalFunction& f : external_functions()) {
        const void* address =
            f.one != nullptr ? reinterpret_cast<const void*>(f.one) : reinterpret_cast<const void*>(f.two);
        if (tcc_add_symbol(s, f.name, address) < 0)
            compiler.fail("refused the function " + std::string(f.name));
    }
    if (tcc_compile_string(s, source.c_str()) < 0) compiler.fail("refused the generated code");
    // With a null target, tcc_relocate only returns the number of bytes needed; the second call
    // below puts the code in place.
    const int size = tcc_relocate(s, nullptr);
    if (size < 0) compiler.fail("could not link the generated code");
    // Written while relocated, then read and execute only.
    Mapping code;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096 bytes, a size of 5000 gives (5000 + 4095) /
    // 4096 * 4096 = 8192.
    code.size = (static_cast<std::size_t>(size) + page - 1) / page * page;
    code.memory = mmap(nullptr, code.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code.memory == MAP_FAILED) throw CodeGenerationError("no memory for the generated code");
    if (tcc_relocate(s, code.memory) < 0) compiler.fail("could not place the generated code");
    // Keeps the order of symbols, on which function(k) relies.
    for (const char* symbol : symbols) {
        void* address = tcc_get_symbol(s, symbol);
        if (address == nullptr) compiler.fail("made no function " + std::string(symbol));
        functions_.push_back(reinterpret_cast<Function>(address));
    }
    // If this fails, the Mapping frees the pages; the destructor of NativeCode does not run when
    // its constructor throws.
    if (mprotect(code.memory, code.size, PROT_READ | PROT_EXEC) != 0) {
        throw CodeGenerationError("the generated code could not be made executable");
    }
    memory_ = code.memory;
    size_ = code.size;
    // Gives up the local ownership. Without this line the pages would be unmapped on return, while
    // functions_ points into them.
    code.memory = MAP_FAILED;
}

NativeCode::~NativeCode() {
    // Pointers obtained from function() lead into this memory and must not be called after this.
    if (memory_ != nullptr) munmap(memory_, size_);
}

#else

bool NativeCode::available() { return false; }
const char* NativeCode::generator() { return "none"; }

NativeCode::NativeCode(const std::string&, std::span<const char* const>) {
    throw CodeGenerationError(
        "this build has no code generator (libtcc was not found when it was configured)");
}

NativeCode::~NativeCode() = default;

#endif

} // namespace kestrel::models::detail
