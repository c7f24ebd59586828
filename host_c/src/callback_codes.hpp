// The user's C callbacks inside the kit: their return codes turned into the
// kit's refusal (a DomainError, retried smaller) or into the end of the run.
#pragma once

#include <exception>
#include <span>
#include <string>

#include "c_api.hpp"

namespace kestrel::host_c {

// Thrown through the kit (never through the libraries or the C interface)
// when a callback asked to end the run; the integrator holds the message.
class RunAborted : public std::exception {
public:
    const char* what() const noexcept override { return "a callback ended the run"; }
};

// Thrown by the observer wrapper to end kestrel_step after its one step.
class StepTaken : public std::exception {
public:
    const char* what() const noexcept override { return "one step taken"; }
};

// "%.17g" of x.
std::string number(double x);

// Calls `call` (returning the callback's code) for the callback `who` at t.
// A positive code refuses the point when may_refuse, a negative one (or any
// nonzero one without may_refuse) ends the run. Once a run is ended, no
// callback of it is called again.
template <class Call>
void checked_call(kestrel_integrator& it, const char* who, double t, bool may_refuse,
                  Call&& call) {
    if (it.aborted) throw RunAborted();
    const int code = call();
    if (code == KESTREL_CALLBACK_OK) return;
    if (code > 0 && may_refuse) {
        throw host::DomainError(std::string(who) + " refused the point at t = " + number(t));
    }
    it.aborted = true;
    it.abort_message = std::string(who) + " returned " + std::to_string(code) +
                       " at t = " + number(t) + ", which ends the run";
    throw RunAborted();
}

// The kit's observer: records the step, calls the user's observer, and
// ends a kestrel_step after its step.
void on_accepted_step(kestrel_integrator& it, double t, std::span<const double> y);

} // namespace kestrel::host_c
