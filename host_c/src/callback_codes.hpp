// The user's C callbacks inside the kit: their return codes turned into the
// kit's refusal (a DomainError, retried smaller) or into the end of the run.
#pragma once

#include <string>

#include "c_api.hpp"

namespace kestrel::host_c {

// "%.17g" of x.
std::string number(double x);

// Calls `call` (returning the callback's code) for the callback `who` at t.
// A positive code refuses the point when may_refuse; a negative one (or any
// nonzero one without may_refuse) ends the run. Once a call of the
// interface has been ended so, no callback of it is called again.
template <class Call>
void checked_call(kestrel_integrator& it, const char* who, double t, bool may_refuse,
                  Call&& call) {
    if (it.aborted) throw RunAborted(it.abort_message);
    const int code = call();
    if (code == KESTREL_CALLBACK_OK) return;
    if (code > 0 && may_refuse) {
        throw host::DomainError(std::string(who) + " refused the point at t = " + number(t));
    }
    it.aborted = true;
    it.abort_message = std::string(who) + " returned " + std::to_string(code) + " at t = " + number(t);
    throw RunAborted(it.abort_message);
}

} // namespace kestrel::host_c
