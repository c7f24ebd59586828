// The thread's last error, the names of codes and the version.
#include <string>

#include "c_api.hpp"

namespace kestrel::host_c {

namespace {
// One message per thread, so concurrent integrators never share it.
thread_local std::string last_error;
} // namespace

// Called from guarded's handlers, which are noexcept as well: an exception escaping here would end
// the program. The code is returned even if the message is lost.
int fail(int code, const std::string& message) noexcept {
    try {
        last_error = message;
    } catch (...) {
        last_error.clear(); // out of memory for the message itself
    }
    return code;
}

// Gives the concrete method, never an automatic code, so an integrator made with
// KESTREL_METHOD_STIFF reports SROSN or SROSA.
int method_code(host::Method m) {
    switch (m) {
    case host::Method::srosn: return KESTREL_METHOD_SROSN;
    case host::Method::srosa: return KESTREL_METHOD_SROSA;
    default: return KESTREL_METHOD_SENGL;
    }
}

} // namespace kestrel::host_c

extern "C" {

int kestrel_version(void) { return KESTREL_VERSION; }

const char* kestrel_version_string(void) {
// Two levels are needed because # does not expand its argument: KESTREL_TEXT_ alone would yield
// the macro's name, not its number. The pieces are joined into one literal when compiled.
#define KESTREL_TEXT_(x) #x
#define KESTREL_TEXT(x) KESTREL_TEXT_(x)
    return KESTREL_TEXT(KESTREL_VERSION_MAJOR) "." KESTREL_TEXT(KESTREL_VERSION_MINOR) "." KESTREL_TEXT(
        KESTREL_VERSION_PATCH);
#undef KESTREL_TEXT
#undef KESTREL_TEXT_
}

int kestrel_host_abi_version(void) { return KESTREL_HOST_ABI_VERSION; }

// The pointer refers to the thread's own string, so copy the text before the next failing call on
// this thread. A successful call does not clear it, so it says something only after an error code.
const char* kestrel_last_error(void) { return kestrel::host_c::last_error.c_str(); }

// Returns literals, which the caller must not free. An unlisted code gives "unknown", so a new
// code needs its case here.
const char* kestrel_error_name(int code) {
    switch (code) {
    case KESTREL_OK: return "ok";
    case KESTREL_ERROR_NULL: return "null pointer";
    case KESTREL_ERROR_ARGUMENT: return "invalid argument";
    case KESTREL_ERROR_LOAD: return "load error";
    case KESTREL_ERROR_UNAVAILABLE: return "method unavailable";
    case KESTREL_ERROR_STATE: return "invalid state";
    case KESTREL_ERROR_RANGE: return "out of range";
    case KESTREL_ERROR_STOPPED: return "stopped";
    case KESTREL_ERROR_MEMORY: return "out of memory";
    case KESTREL_ERROR_INTERNAL: return "internal error";
    default: return "unknown";
    }
}

const char* kestrel_stop_reason_name(int reason) {
    switch (reason) {
    case KESTREL_STOP_NONE: return "none";
    case KESTREL_STOP_REACHED: return "reached";
    case KESTREL_STOP_EVENT: return "event";
    case KESTREL_STOP_STEP: return "step";
    case KESTREL_STOP_STEP_LIMIT: return "step limit";
    case KESTREL_STOP_NO_PROGRESS: return "no progress";
    case KESTREL_STOP_MINIMUM_STEP: return "failure at the minimum step";
    case KESTREL_STOP_SINGULAR_MATRIX: return "singular iteration matrix";
    case KESTREL_STOP_REFUSED: return "callback refused";
    case KESTREL_STOP_ABORTED: return "aborted";
    default: return "unknown";
    }
}

// Knows the automatic codes too, although kestrel_get_method does not report them.
const char* kestrel_method_name(int method) {
    switch (method) {
    case KESTREL_METHOD_SROSN: return "SROSN";
    case KESTREL_METHOD_SROSA: return "SROSA";
    case KESTREL_METHOD_SENGL: return "SENGL";
    case KESTREL_METHOD_STIFF: return "stiff (automatic)";
    case KESTREL_METHOD_NONSTIFF: return "non-stiff (automatic)";
    default: return "unknown";
    }
}

} // extern "C"
