// Making an integrator: the method chosen, the user's C callbacks wrapped
// as the kit's problem and events, and the options set between runs.
#include <cmath>
#include <limits>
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
    host::Problem p;
    p.n = static_cast<std::size_t>(it.n);
    if (!u.autonomous) {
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
    p.f = [&it](double t, span<const double> y, span<double> dydt) {
        checked_call(it, "f", t, true, [&] {
            return it.problem.f_autonomous(it.n, y.data(), dydt.data(), it.problem.user_data);
        });
    };
    if (u.jacobian_autonomous != nullptr) {
        p.jacobian = [&it](double t, span<const double> y, span<double> J) {
            checked_call(it, "the Jacobian", t, true, [&] {
                return it.problem.jacobian_autonomous(it.n, y.data(), J.data(),
                                                      it.problem.user_data);
            });
        };
    }
    // f does not depend on t: SROSN's df/dt is zero, not a difference quotient.
    p.time_derivative = [](double, span<const double>, span<double> ft) {
        std::fill(ft.begin(), ft.end(), 0.0);
    };
    return p;
}

// Event k of `it` as the kit's event.
host::Event kit_event(kestrel_integrator& it, std::size_t k) {
    const kestrel_integrator::UserEvent& e = it.events[k];
    host::Event event;
    event.direction = e.direction;
    event.terminal = e.terminal_after > 0;
    const std::string who = "event " + std::to_string(k) + "'s function";
    event.g = [&it, &e, who](double t, std::span<const double> y) {
        double value = std::numeric_limits<double>::quiet_NaN();
        checked_call(it, who.c_str(), t, false,
                     [&] { return e.g(it.n, t, y.data(), &value, e.user_data); });
        return value;
    };
    return event;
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
    it->kit = make_kit(*it, t0, std::span<const double>(y0, static_cast<std::size_t>(n)),
                       it->options);
    *out = it.release();
    return KESTREL_OK;
}

// Sets the options to `change` applied to a copy of them; the integrator is
// rebuilt at its current state with them, so a failure leaves it as it was.
template <class Change>
int set_options(const char* function, kestrel_integrator* it, Change&& change) {
    return guarded(function, [&] {
        require(it, "integrator");
        require_idle(*it);
        host::Options options = it->options;
        change(options);
        if (it->started) {
            throw Failure(KESTREL_ERROR_STATE,
                          "options can be changed only before the first run in this build");
        }
        it->kit = make_kit(*it, it->kit->t(), it->kit->y(), options);
        it->options = std::move(options);
        return KESTREL_OK;
    });
}

void require_finite(double x, const char* name) {
    if (!std::isfinite(x)) throw Failure(KESTREL_ERROR_ARGUMENT, std::string(name) + " must be finite");
}

} // namespace

std::unique_ptr<host::Integrator> make_kit(kestrel_integrator& it, double t0,
                                           std::span<const double> y0,
                                           const host::Options& options) {
    auto kit = std::make_unique<host::Integrator>(it.method, it.solvers->exports, kit_problem(it),
                                                  std::vector<double>(y0.begin(), y0.end()), t0,
                                                  options);
    for (std::size_t k = 0; k < it.events.size(); ++k) kit->add_event(kit_event(it, k));
    kit->set_observer([&it](double t, std::span<const double> y) { on_accepted_step(it, t, y); });
    return kit;
}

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
        if (!(eps > 0.0) || !std::isfinite(eps)) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "eps must be positive and finite");
        }
        if (!(threshold >= 0.0)) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "threshold must be non-negative");
        }
        o.tolerances = kestrel::host::Tolerances::plain(eps, threshold);
    });
}

int kestrel_set_initial_step(kestrel_integrator* integrator, double h0) {
    return kestrel::host_c::set_options("kestrel_set_initial_step", integrator,
                                        [&](kestrel::host::Options& o) {
        kestrel::host_c::require_finite(h0, "the initial step");
        o.initial_step = std::fabs(h0);
    });
}

int kestrel_set_step_bounds(kestrel_integrator* integrator, double hmin, double hmax) {
    return kestrel::host_c::set_options("kestrel_set_step_bounds", integrator,
                                        [&](kestrel::host::Options& o) {
        kestrel::host_c::require_finite(hmin, "hmin");
        if (!(hmin >= 0.0)) throw Failure(KESTREL_ERROR_ARGUMENT, "hmin must be non-negative");
        if (!(hmax > 0.0)) throw Failure(KESTREL_ERROR_ARGUMENT, "hmax must be positive");
        if (hmin > hmax) throw Failure(KESTREL_ERROR_ARGUMENT, "hmin must not exceed hmax");
        o.hmin = hmin;
        o.hmax = hmax;
    });
}

int kestrel_set_max_steps(kestrel_integrator* integrator, int64_t max_steps) {
    return kestrel::host_c::set_options("kestrel_set_max_steps", integrator,
                                        [&](kestrel::host::Options& o) {
        if (max_steps < 1) throw Failure(KESTREL_ERROR_ARGUMENT, "the step limit must be at least 1");
        o.max_steps = static_cast<long>(
            std::min<int64_t>(max_steps, std::numeric_limits<long>::max()));
    });
}

int kestrel_set_event_tolerance(kestrel_integrator* integrator, double tolerance) {
    return kestrel::host_c::set_options("kestrel_set_event_tolerance", integrator,
                                        [&](kestrel::host::Options& o) {
        kestrel::host_c::require_finite(tolerance, "the event tolerance");
        if (!(tolerance >= 0.0)) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "the event tolerance must be non-negative");
        }
        o.event_tolerance = tolerance;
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
        kestrel::host_c::require_idle(*integrator);
        if (direction < -1 || direction > 1) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "direction must be -1, 0 or 1");
        }
        if (terminal_after < 0) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "terminal_after must be 0 or more");
        }
        if (terminal_after > 1) {
            throw Failure(KESTREL_ERROR_ARGUMENT,
                          "terminal_after above 1 is not available in this build");
        }
        kestrel_integrator& it = *integrator;
        // g at the current state first, so that a failing g registers nothing.
        double value = 0.0;
        const int code = g(it.n, it.kit->t(), it.kit->y().data(), &value, user_data);
        if (code != KESTREL_CALLBACK_OK) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "g returned " + std::to_string(code) +
                                                      " at the current state; no event added");
        }
        it.events.push_back({g, user_data, direction, terminal_after});
        try {
            it.kit->add_event(kestrel::host_c::kit_event(it, it.events.size() - 1));
        } catch (...) {
            it.events.pop_back();
            throw;
        }
        if (index != nullptr) *index = it.events.size() - 1;
        return KESTREL_OK;
    });
}

} // extern "C"
