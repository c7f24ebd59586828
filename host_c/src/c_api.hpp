// The C interface's objects and the rules every entry point follows: no
// exception leaves an entry point (each runs its body under `guarded`, which
// turns an exception into an error code and the thread's message), and a
// failed call changes nothing.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/host.h"
#include "kestrel/host.hpp"

namespace kestrel::host_c {

// A failure with its error code; the message is prefixed with the entry
// point's name by `guarded`.
class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Thrown through the kit (never through the libraries or the C interface)
// when a callback asked to end the run; what() names the callback, the code
// it returned and t.
class RunAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Records `message` as this thread's last error and returns `code`.
int fail(int code, const std::string& message) noexcept;

// Runs `body` (returning an error code); any exception becomes a code and
// the message "function: what".
template <class Body>
int guarded(const char* function, Body&& body) noexcept {
    try {
        return body();
    } catch (const Failure& e) {
        return fail(e.code(), std::string(function) + ": " + e.what());
    } catch (const RunAborted& e) {
        // A callback ended an evaluation outside a run (dense output's f).
        return fail(KESTREL_ERROR_STATE, std::string(function) + ": " + e.what());
    } catch (const std::bad_alloc&) {
        return fail(KESTREL_ERROR_MEMORY, std::string(function) + ": out of memory");
    } catch (const host::LoadError& e) {
        return fail(KESTREL_ERROR_LOAD, std::string(function) + ": " + e.what());
    } catch (const std::invalid_argument& e) {
        return fail(KESTREL_ERROR_ARGUMENT, std::string(function) + ": " + e.what());
    } catch (const std::out_of_range& e) {
        return fail(KESTREL_ERROR_RANGE, std::string(function) + ": " + e.what());
    } catch (const std::logic_error& e) {
        return fail(KESTREL_ERROR_STATE, std::string(function) + ": " + e.what());
    } catch (const std::exception& e) {
        return fail(KESTREL_ERROR_INTERNAL, std::string(function) + ": " + e.what());
    } catch (...) {
        return fail(KESTREL_ERROR_INTERNAL, std::string(function) + ": unknown failure");
    }
}

// Throws KESTREL_ERROR_NULL naming the argument when p is NULL.
template <class Pointer>
void require(Pointer p, const char* name) {
    if (p == nullptr) throw Failure(KESTREL_ERROR_NULL, std::string(name) + " is NULL");
}

// The solver libraries: the loaded files (kept open while anything holds
// them) and the exports bound from them or given by the program.
struct Solvers {
    std::optional<host::Library> stiff;
    std::optional<host::Library> rk;
    host::Exports exports;
    // The BLAS's thread control, found through the loaded libraries (which
    // are opened with RTLD_LOCAL) or in the program's global scope.
    std::optional<host::BlasThreads> blas;
};

// The method code of `m`.
int method_code(host::Method m);

} // namespace kestrel::host_c

struct kestrel_solvers {
    std::shared_ptr<const kestrel::host_c::Solvers> shared;
};

struct kestrel_integrator {
    // The user's problem as given to kestrel_integrator_new(_autonomous).
    struct UserProblem {
        bool autonomous = false;
        kestrel_rhs_fn f = nullptr;
        kestrel_jacobian_fn jacobian = nullptr;
        kestrel_time_derivative_fn time_derivative = nullptr;
        kestrel_autonomous_rhs_fn f_autonomous = nullptr;
        kestrel_autonomous_jacobian_fn jacobian_autonomous = nullptr;
        void* user_data = nullptr;
    };
    struct UserEvent {
        kestrel_event_fn g = nullptr;
        void* user_data = nullptr;
        int direction = 0;
        int terminal_after = 0;
    };

    std::shared_ptr<const kestrel::host_c::Solvers> solvers;
    kestrel::host::Method method = kestrel::host::Method::srosn;
    int n = 0;
    UserProblem problem;
    // The kit's integrator; its callbacks refer to this object, which never
    // moves (it lives on the heap from kestrel_integrator_new on).
    std::optional<kestrel::host::Integrator> kit;
    std::deque<UserEvent> events; // stable addresses: the kit's events point here

    kestrel_observer_fn observer = nullptr;
    void* observer_user_data = nullptr;

    // The step record (kestrel_record_steps): every accepted step's t, and
    // its y, n values a step, in the order of the steps.
    bool recording = false;
    std::vector<double> record_t, record_y;

    // The current call. `running` guards against re-entry from callbacks.
    bool running = false;
    bool aborted = false;      // a callback of the current call asked to end it
    std::string abort_message; // which callback, what it returned, where

    int stop_reason = KESTREL_STOP_NONE;
    std::size_t stop_event = 0;
    std::string stop_message;
};

namespace kestrel::host_c {

// Throws KESTREL_ERROR_STATE when `it` is inside one of its own callbacks.
void require_idle(const kestrel_integrator& it);

// Marks `it` as inside a call that runs its callbacks, for the lifetime of
// the object; an abort lasts as long as that call.
class Running {
public:
    explicit Running(kestrel_integrator& it) : it_(it) {
        require_idle(it);
        it_.running = true;
        it_.aborted = false;
    }
    ~Running() {
        it_.running = false;
        it_.aborted = false;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    kestrel_integrator& it_;
};

} // namespace kestrel::host_c
