// Making an integrator: the method chosen, the user's C callbacks wrapped
// as the kit's problem and events, and the options set between runs.
#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "c_api.hpp"
#include "callback_codes.hpp"

namespace kestrel::host_c {
namespace {

using host::Method;

// The method that runs `code` for a problem, or a failure naming why none.
Method resolve_method(int code, bool autonomous, const host::Exports& e) {
    Method m;
    switch (code) {
    case KESTREL_METHOD_SROSN: m = Method::srosn; break;
    case KESTREL_METHOD_SROSA:
        if (!autonomous) {
            throw Failure(KESTREL_ERROR_ARGUMENT,
                          "SROSA passes no time to f: it needs an autonomous problem "
                          "(kestrel_integrator_new_autonomous)");
        }
        m = Method::srosa;
        break;
    case KESTREL_METHOD_SENGL:
    case KESTREL_METHOD_NONSTIFF: m = Method::sengl; break;
    case KESTREL_METHOD_STIFF:
        // SROSA spares the df/dt of SROSN where it is zero anyway.
        m = autonomous && e.srosa != nullptr ? Method::srosa : Method::srosn;
        break;
    default: throw Failure(KESTREL_ERROR_ARGUMENT, "unknown method " + std::to_string(code));
    }
    const bool bound = m == Method::srosn   ? e.srosn != nullptr
                       : m == Method::srosa ? e.srosa != nullptr
                                            : e.sengl != nullptr;
    if (!bound) {
        throw Failure(KESTREL_ERROR_UNAVAILABLE,
                      std::string("no ") + host::method_name(m) + " export among the solvers");
    }
    return m;
}

// The user's problem as the kit's, each callback's code checked.
host::Problem kit_problem(kestrel_integrator& it) {
    using std::span;
    const kestrel_integrator::UserProblem& u = it.problem;
    const auto n = static_cast<std::size_t>(it.n);
    if (u.autonomous) {
        // f and df/dy ignore t: the kit gives SROSA a time-independent
        // problem and SROSN a df/dt of zero.
        host::AutonomousJacobian jacobian;
        if (u.jacobian_autonomous != nullptr) {
            jacobian = [&it](span<const double> y, span<double> J) {
                checked_call(it, "the Jacobian", it.kit->t(), true, [&] {
                    return it.problem.jacobian_autonomous(it.n, y.data(), J.data(),
                                                          it.problem.user_data);
                });
            };
        }
        return host::Problem::autonomous(
            n,
            [&it](span<const double> y, span<double> dydt) {
                checked_call(it, "f", it.kit->t(), true, [&] {
                    return it.problem.f_autonomous(it.n, y.data(), dydt.data(),
                                                   it.problem.user_data);
                });
            },
            std::move(jacobian));
    }
    host::Problem p;
    p.n = n;
    p.f = [&it](double t, span<const double> y, span<double> dydt) {
        checked_call(it, "f", t, true, [&] {
            return it.problem.f(it.n, t, y.data(), dydt.data(), it.problem.user_data);
        });
    };
    if (u.jacobian != nullptr) {
        p.jacobian = [&it](double t, span<const double> y, span<double> J) {
            checked_call(it, "the Jacobian", t, true, [&] {
                return it.problem.jacobian(it.n, t, y.data(), J.data(), it.problem.user_data);
            });
        };
    }
    if (u.time_derivative != nullptr) {
        p.time_derivative = [&it](double t, span<const double> y, span<double> ft) {
            checked_call(it, "df/dt", t, true, [&] {
                return it.problem.time_derivative(it.n, t, y.data(), ft.data(),
                                                  it.problem.user_data);
            });
        };
    }
    return p;
}

// Event k of `it` as the kit's event.
host::Event kit_event(kestrel_integrator& it, std::size_t k) {
    const kestrel_integrator::UserEvent& e = it.events[k];
    host::Event event;
    event.direction = e.direction;
    event.terminal = e.terminal_after > 0;
    event.terminal_after = std::max(1, e.terminal_after);
    const std::string who = "event " + std::to_string(k) + "'s function";
    event.g = [&it, &e, who](double t, std::span<const double> y) {
        double value = std::numeric_limits<double>::quiet_NaN();
        checked_call(it, who.c_str(), t, false,
                     [&] { return e.g(it.n, t, y.data(), &value, e.user_data); });
        return value;
    };
    return event;
}

// Appends (t, y) to the step record, both or neither. Out of memory ends
// the run as an abort does, with a message naming the record.
void record_step(kestrel_integrator& it, double t, std::span<const double> y) {
    const std::size_t had = it.record_y.size();
    try {
        it.record_y.insert(it.record_y.end(), y.begin(), y.end());
        it.record_t.push_back(t);
    } catch (const std::bad_alloc&) {
        it.record_y.resize(had);
        it.aborted = true;
        it.abort_message = "recording the step at t = " + number(t) + " ran out of memory";
        throw RunAborted(it.abort_message);
    }
}

int make_integrator(kestrel_integrator** out, const kestrel_solvers* solvers, int method, int n,
                    const kestrel_integrator::UserProblem& problem, double t0, const double* y0) {
    require(out, "integrator");
    *out = nullptr;
    require(solvers, "solvers");
    require(y0, "y0");
    if (n < 1) throw Failure(KESTREL_ERROR_ARGUMENT, "n must be at least 1, not " + std::to_string(n));
    auto it = std::make_unique<kestrel_integrator>();
    it->solvers = solvers->shared;
    it->method = resolve_method(method, problem.autonomous, it->solvers->exports);
    // Checked before y0 is read, which holds n values.
    const long max_n = it->method == Method::sengl
                           ? std::numeric_limits<int32_t>::max() / KESTREL_SENGL_WORK_LENGTH(1)
                           : KESTREL_STIFF_MAX_EQUATIONS;
    if (n > max_n) {
        throw Failure(KESTREL_ERROR_ARGUMENT, "problem size n = " + std::to_string(n) +
                                                  " exceeds " + host::method_name(it->method) +
                                                  "'s " + std::to_string(max_n));
    }
    it->n = n;
    it->problem = problem;
    it->kit.emplace(it->method, it->solvers->exports, kit_problem(*it),
                    std::vector<double>(y0, y0 + n), t0);
    kestrel_integrator& self = *it;
    it->kit->set_observer([&self](double t, std::span<const double> y) {
        // Recorded first: the step stands whatever the observer answers.
        if (self.recording) record_step(self, t, y);
        if (self.observer == nullptr) return;
        checked_call(self, "the observer", t, false,
                     [&] { return self.observer(self.n, t, y.data(), self.observer_user_data); });
    });
    *out = it.release();
    return KESTREL_OK;
}

// Sets the options to `change` applied to a copy of them; the kit checks
// them all, so a failure leaves them as they were.
template <class Change>
int set_options(const char* function, kestrel_integrator* it, Change&& change) {
    return guarded(function, [&] {
        require(it, "integrator");
        require_idle(*it);
        host::Options options = it->kit->options();
        change(options);
        it->kit->set_options(std::move(options));
        return KESTREL_OK;
    });
}

} // namespace

void require_idle(const kestrel_integrator& it) {
    if (it.running) {
        throw Failure(KESTREL_ERROR_STATE,
                      "called from inside one of the integrator's own callbacks");
    }
}

} // namespace kestrel::host_c

using kestrel::host_c::Failure;
using kestrel::host_c::guarded;
using kestrel::host_c::require;

extern "C" {

int kestrel_integrator_new(kestrel_integrator** integrator, const kestrel_solvers* solvers,
                           int method, int n, kestrel_rhs_fn f, kestrel_jacobian_fn jacobian,
                           kestrel_time_derivative_fn time_derivative, void* user_data, double t0,
                           const double* y0) {
    return guarded("kestrel_integrator_new", [&] {
        require(f, "f");
        kestrel_integrator::UserProblem p;
        p.f = f;
        p.jacobian = jacobian;
        p.time_derivative = time_derivative;
        p.user_data = user_data;
        return kestrel::host_c::make_integrator(integrator, solvers, method, n, p, t0, y0);
    });
}

int kestrel_integrator_new_autonomous(kestrel_integrator** integrator,
                                      const kestrel_solvers* solvers, int method, int n,
                                      kestrel_autonomous_rhs_fn f,
                                      kestrel_autonomous_jacobian_fn jacobian, void* user_data,
                                      double t0, const double* y0) {
    return guarded("kestrel_integrator_new_autonomous", [&] {
        require(f, "f");
        kestrel_integrator::UserProblem p;
        p.autonomous = true;
        p.f_autonomous = f;
        p.jacobian_autonomous = jacobian;
        p.user_data = user_data;
        return kestrel::host_c::make_integrator(integrator, solvers, method, n, p, t0, y0);
    });
}

void kestrel_integrator_free(kestrel_integrator* integrator) {
    if (integrator == nullptr || integrator->running) return;
    delete integrator;
}

int kestrel_set_tolerances(kestrel_integrator* integrator, double atol, double rtol) {
    return kestrel::host_c::set_options("kestrel_set_tolerances", integrator,
                                        [&](kestrel::host::Options& o) {
        o.tolerances = kestrel::host::Tolerances::componentwise({atol}, {rtol});
    });
}

int kestrel_set_tolerance_vectors(kestrel_integrator* integrator, const double* atol,
                                  size_t atol_count, const double* rtol, size_t rtol_count) {
    return kestrel::host_c::set_options("kestrel_set_tolerance_vectors", integrator,
                                        [&](kestrel::host::Options& o) {
        require(atol, "atol");
        require(rtol, "rtol");
        const auto n = static_cast<size_t>(integrator->n);
        for (const size_t count : {atol_count, rtol_count}) {
            if (count != 1 && count != n) {
                throw Failure(KESTREL_ERROR_ARGUMENT, "atol and rtol must hold 1 or n = " +
                                                          std::to_string(n) + " values, not " +
                                                          std::to_string(count));
            }
        }
        o.tolerances = kestrel::host::Tolerances::componentwise(
            std::vector<double>(atol, atol + atol_count), std::vector<double>(rtol, rtol + rtol_count));
    });
}

int kestrel_set_plain_tolerance(kestrel_integrator* integrator, double eps, double threshold) {
    return kestrel::host_c::set_options("kestrel_set_plain_tolerance", integrator,
                                        [&](kestrel::host::Options& o) {
        o.tolerances = kestrel::host::Tolerances::plain(eps, threshold);
    });
}

int kestrel_set_initial_step(kestrel_integrator* integrator, double h0) {
    return kestrel::host_c::set_options("kestrel_set_initial_step", integrator,
                                        [&](kestrel::host::Options& o) { o.initial_step = h0; });
}

int kestrel_set_step_bounds(kestrel_integrator* integrator, double hmin, double hmax) {
    return kestrel::host_c::set_options("kestrel_set_step_bounds", integrator,
                                        [&](kestrel::host::Options& o) {
        o.hmin = hmin;
        o.hmax = hmax;
    });
}

int kestrel_set_max_steps(kestrel_integrator* integrator, int64_t max_steps) {
    return kestrel::host_c::set_options("kestrel_set_max_steps", integrator,
                                        [&](kestrel::host::Options& o) {
        o.max_steps = static_cast<long>(std::clamp<int64_t>(
            max_steps, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
    });
}

int kestrel_set_event_tolerance(kestrel_integrator* integrator, double tolerance) {
    return kestrel::host_c::set_options("kestrel_set_event_tolerance", integrator,
                                        [&](kestrel::host::Options& o) {
        o.event_tolerance = tolerance;
    });
}

int kestrel_keep_solution(kestrel_integrator* integrator, int keep) {
    return kestrel::host_c::set_options("kestrel_keep_solution", integrator,
                                        [&](kestrel::host::Options& o) {
        o.keep_solution = keep != 0;
    });
}

int kestrel_record_steps(kestrel_integrator* integrator, int record) {
    return guarded("kestrel_record_steps", [&] {
        require(integrator, "integrator");
        kestrel::host_c::require_idle(*integrator);
        kestrel_integrator& it = *integrator;
        if (record != 0) {
            it.record_t = {};
            it.record_y = {};
        }
        it.recording = record != 0;
        return KESTREL_OK;
    });
}

int kestrel_set_observer(kestrel_integrator* integrator, kestrel_observer_fn observer,
                         void* user_data) {
    return guarded("kestrel_set_observer", [&] {
        require(integrator, "integrator");
        kestrel::host_c::require_idle(*integrator);
        integrator->observer = observer;
        integrator->observer_user_data = user_data;
        return KESTREL_OK;
    });
}

int kestrel_add_event(kestrel_integrator* integrator, kestrel_event_fn g, void* user_data,
                      int direction, int terminal_after, size_t* index) {
    return guarded("kestrel_add_event", [&] {
        require(integrator, "integrator");
        require(g, "g");
        if (direction < -1 || direction > 1) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "direction must be -1, 0 or 1");
        }
        if (terminal_after < 0) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "terminal_after must be 0 or more");
        }
        kestrel_integrator& it = *integrator;
        it.events.push_back({g, user_data, direction, terminal_after});
        try {
            const kestrel::host_c::Running running(it);
            it.kit->add_event(kestrel::host_c::kit_event(it, it.events.size() - 1));
        } catch (const kestrel::host_c::RunAborted& e) {
            it.events.pop_back();
            throw Failure(KESTREL_ERROR_ARGUMENT,
                          std::string(e.what()) + " at the current state; no event added");
        } catch (...) {
            it.events.pop_back();
            throw;
        }
        if (index != nullptr) *index = it.events.size() - 1;
        return KESTREL_OK;
    });
}

} // extern "C"
