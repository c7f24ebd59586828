// Support for the tests of the C interface: owning handles, the three
// methods with their problem forms, and the harmonic oscillator as plain C
// callbacks that count their calls and can refuse or abort on request.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kestrel.h"
#include "kestrel/host.h"

namespace kestrel::test_c {

struct SolversFree {
    void operator()(kestrel_solvers* s) const { kestrel_solvers_free(s); }
};
struct IntegratorFree {
    void operator()(kestrel_integrator* it) const { kestrel_integrator_free(it); }
};
using SolversHandle = std::unique_ptr<kestrel_solvers, SolversFree>;
using IntegratorHandle = std::unique_ptr<kestrel_integrator, IntegratorFree>;

// The exports linked into the test program.
inline SolversHandle linked_solvers() {
    kestrel_solvers* s = nullptr;
    if (kestrel_solvers_from_exports(&s, &SROSN, &SROSA, &SENGL) != KESTREL_OK) return nullptr;
    return SolversHandle(s);
}

// What a user's callbacks see and do: call counts, and on request a refusal
// from a given time on.
struct Oscillator {
    long f_calls = 0, jacobian_calls = 0, time_derivative_calls = 0, event_calls = 0;
    const void* seen_user_data = nullptr; // the last user_data f received
    double refuse_from = std::numeric_limits<double>::infinity(); // f refuses at t >= this
};

// y0' = y1, y1' = -y0 from (1, 0): y = (cos t, -sin t).
inline int oscillator_f_at(Oscillator& o, double t, const double* y, double* dydt) {
    ++o.f_calls;
    if (t >= o.refuse_from) return KESTREL_CALLBACK_REFUSE;
    dydt[0] = y[1];
    dydt[1] = -y[0];
    return KESTREL_CALLBACK_OK;
}

inline int oscillator_f(int, double t, const double* y, double* dydt, void* user) {
    auto& o = *static_cast<Oscillator*>(user);
    o.seen_user_data = user;
    return oscillator_f_at(o, t, y, dydt);
}
inline int oscillator_jacobian(int, double, const double*, double* J, void* user) {
    ++static_cast<Oscillator*>(user)->jacobian_calls;
    J[0] = 0.0, J[1] = -1.0, J[2] = 1.0, J[3] = 0.0;
    return KESTREL_CALLBACK_OK;
}
inline int oscillator_time_derivative(int, double, const double*, double* ft, void* user) {
    ++static_cast<Oscillator*>(user)->time_derivative_calls;
    ft[0] = ft[1] = 0.0;
    return KESTREL_CALLBACK_OK;
}
// The autonomous form sees no t; refusals then follow y1 = -sin t instead:
// it refuses once asin(-y1) reaches refuse_from.
inline int oscillator_f_autonomous(int, const double* y, double* dydt, void* user) {
    auto& o = *static_cast<Oscillator*>(user);
    o.seen_user_data = user;
    const double t_equivalent = std::asin(std::fmax(-1.0, std::fmin(1.0, -y[1])));
    return oscillator_f_at(o, t_equivalent, y, dydt);
}
inline int oscillator_jacobian_autonomous(int n, const double* y, double* J, void* user) {
    return oscillator_jacobian(n, 0.0, y, J, user);
}

// A method and the form of problem it runs.
struct MethodCase {
    const char* name;
    int method;
    bool autonomous;
};

inline const MethodCase every_method[] = {
    {"SROSN", KESTREL_METHOD_SROSN, false},
    {"SROSA", KESTREL_METHOD_SROSA, true},
    {"SENGL", KESTREL_METHOD_SENGL, false},
};

// An oscillator integrator for `m` from (1, 0) at t0, with analytic
// derivatives (or finite differences without them).
inline IntegratorHandle make_oscillator(const kestrel_solvers* s, const MethodCase& m,
                                        Oscillator& o, bool analytic = true, double t0 = 0.0) {
    const double y0[2] = {1.0, 0.0};
    kestrel_integrator* it = nullptr;
    const int code =
        m.autonomous
            ? kestrel_integrator_new_autonomous(
                  &it, s, m.method, 2, oscillator_f_autonomous,
                  analytic ? oscillator_jacobian_autonomous : nullptr, &o, t0, y0)
            : kestrel_integrator_new(&it, s, m.method, 2, oscillator_f,
                                     analytic ? oscillator_jacobian : nullptr,
                                     analytic ? oscillator_time_derivative : nullptr, &o, t0, y0);
    return code == KESTREL_OK ? IntegratorHandle(it) : nullptr;
}

inline std::vector<double> state_of(const kestrel_integrator* it, double* t = nullptr,
                                    double* h = nullptr) {
    int n = 0;
    kestrel_get_size(it, &n);
    std::vector<double> y(static_cast<std::size_t>(n));
    kestrel_get_state(it, t, y.data(), h);
    return y;
}

inline kestrel_statistics statistics_of(const kestrel_integrator* it) {
    kestrel_statistics s{};
    kestrel_get_statistics(it, &s, sizeof s);
    return s;
}

inline int stop_reason_of(const kestrel_integrator* it) {
    int reason = -1;
    kestrel_get_stop(it, &reason, nullptr);
    return reason;
}

} // namespace kestrel::test_c
