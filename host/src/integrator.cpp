#include "kestrel/host/integrator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "call_tracker.hpp"
#include "callbacks.hpp"
#include "events.hpp"
#include "last_step.hpp"
#include "starting_step.hpp"
#include "text.hpp"

namespace kestrel::host {

using detail::number;

namespace {

bool is_stiff(Method m) { return m != Method::sengl; }

// The largest n the kit hands a library: the stiff solver's limit, and for
// SENGL the n whose work length, 7n, still counts in 32 bits.
std::size_t max_equations(Method m) {
    if (is_stiff(m)) return KESTREL_STIFF_MAX_EQUATIONS;
    return static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) /
           KESTREL_SENGL_WORK_LENGTH(1);
}

// The options after checking the problem and them; componentwise tolerances
// come back with atol and rtol expanded to n values, eps = 1 and an infinite
// threshold. Throws std::invalid_argument as the constructor documents.
Options checked_options(Method method, const Exports& exports, const Problem& problem,
                        const std::vector<double>& y0, double t0, Options options) {
    const std::size_t n = problem.n;
    const bool have_export = method == Method::srosn   ? exports.srosn != nullptr
                             : method == Method::srosa ? exports.srosa != nullptr
                                                       : exports.sengl != nullptr;
    if (!have_export) {
        throw std::invalid_argument(std::string("no ") + method_name(method) + " export bound");
    }
    if (n == 0 || n > max_equations(method)) {
        throw std::invalid_argument("problem size out of range");
    }
    if (y0.size() != n) throw std::invalid_argument("y0 must hold n values");
    if (!problem.f) throw std::invalid_argument("the problem has no right-hand side f");
    if (!std::isfinite(t0)) throw std::invalid_argument("t0 must be finite");

    Tolerances& tol = options.tolerances;
    if (tol.is_componentwise()) {
        const auto expand = [n](std::vector<double>& v, const char* name) {
            if (v.size() == 1) v.assign(n, v[0]);
            if (v.size() != n) {
                throw std::invalid_argument(std::string(name) + " must hold 1 or n values");
            }
        };
        expand(tol.atol, "atol");
        expand(tol.rtol, "rtol");
        for (std::size_t i = 0; i < n; ++i) {
            if (!(tol.atol[i] > 0.0) || !(tol.rtol[i] >= 0.0) || !std::isfinite(tol.atol[i]) ||
                !std::isfinite(tol.rtol[i])) {
                throw std::invalid_argument("atol must be positive and rtol non-negative");
            }
        }
        tol.eps = 1.0;
        tol.threshold = std::numeric_limits<double>::infinity();
    } else if (!tol.rtol.empty()) {
        throw std::invalid_argument("rtol needs atol");
    }
    return options;
}

} // namespace

const char* method_name(Method m) {
    switch (m) {
    case Method::srosn: return "SROSN";
    case Method::srosa: return "SROSA";
    default: return "SENGL";
    }
}

const char* reason_name(Reason r) {
    switch (r) {
    case Reason::reached: return "reached";
    case Reason::event: return "event";
    case Reason::step_limit: return "step limit";
    case Reason::no_progress: return "no progress";
    case Reason::minimum_step: return "failure at the minimum step";
    case Reason::singular_matrix: return "singular iteration matrix";
    default: return "callback error";
    }
}

std::size_t work_length(Method m, std::size_t n) {
    switch (m) {
    case Method::srosn: return KESTREL_SROSN_WORK_LENGTH(n);
    case Method::srosa: return KESTREL_SROSA_WORK_LENGTH(n);
    default: return KESTREL_SENGL_WORK_LENGTH(n);
    }
}

// The integrator's state between calls and its parts: the callbacks of a
// call, the last accepted step and the events. Members refer to earlier
// ones, so the State never moves.
struct Integrator::State {
    State(Method m, const Exports& e, Problem p, std::vector<double> y0, double t0, Options o)
        : method(m), exports(e), problem(std::move(p)), y(std::move(y0)),
          options(checked_options(m, e, problem, y, t0, std::move(o))), n(problem.n),
          n32(static_cast<int32_t>(n)), t(t0), h(options.initial_step),
          work(work_length(m, n), 0.0), callbacks(problem, options.tolerances, stats),
          last_step(problem, stats), events(n) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    enum class CallOutcome { accepted, failed_minimum, failed_singular };
    CallOutcome step_once(double h_try);
    Result advance_to(std::span<const double> times,
                      const std::function<void(double, std::span<const double>)>& sample);
    double automatic_hmin() const;
    Result finish(Reason reason, std::string message) const;
    std::string where() const;

    const Method method;
    const Exports exports;
    const Problem problem;
    std::vector<double> y;
    const Options options;
    const std::size_t n;
    const int32_t n32;

    double t;
    double h;
    std::vector<double> work;
    double hmin_call = 0.0; // the minimum step of the current call

    Statistics stats;
    detail::Callbacks callbacks;
    detail::LastStep last_step;
    detail::Events events;
    Observer observer;
};

Integrator::Integrator(Method method, const Exports& exports, Problem problem,
                       std::vector<double> y0, double t0, Options options)
    : state_(std::make_unique<State>(method, exports, std::move(problem), std::move(y0), t0,
                                     std::move(options))) {}

Integrator::~Integrator() = default;

void Integrator::set_observer(Observer observer) { state_->observer = std::move(observer); }

std::size_t Integrator::add_event(Event event) {
    return state_->events.add(std::move(event), state_->t, state_->y);
}

const std::vector<EventHit>& Integrator::event_hits() const { return state_->events.hits(); }
std::vector<double> Integrator::dense(double t) { return state_->last_step.state_at(t); }
double Integrator::t() const { return state_->t; }
double Integrator::h() const { return state_->h; }
std::span<const double> Integrator::y() const { return state_->y; }
const Statistics& Integrator::statistics() const { return state_->stats; }
Method Integrator::method() const { return state_->method; }
std::size_t Integrator::size() const { return state_->n; }

Result Integrator::advance_to(double t_end) {
    return state_->advance_to(std::span<const double>(&t_end, 1), nullptr);
}

Result Integrator::advance_to(std::span<const double> times,
                              const std::function<void(double, std::span<const double>)>& sample) {
    return state_->advance_to(times, sample);
}

// One library call from the current state with the step h_try.
Integrator::State::CallOutcome Integrator::State::step_once(double h_try) {
    hmin_call = options.hmin > 0.0 ? options.hmin : automatic_hmin();
    detail::CallTracker tracker(method, h_try, hmin_call);
    callbacks.begin_call(y, t, tracker);
    double* const z = callbacks.state();
    double t_lib = t;
    double h_lib = h_try;
    int32_t status = STATUS_OK;
    const Tolerances& tol = options.tolerances;
    const double hmax = options.hmax;
    const KestrelContext context = callbacks.context();
    using detail::Callbacks;
    switch (method) {
    case Method::srosn:
        exports.srosn(context, Callbacks::rhs, Callbacks::jacobian, Callbacks::time_derivative,
                      &n32, &hmin_call, &hmax, &tol.eps, &tol.threshold, z, &t_lib, &h_lib,
                      work.data(), &status);
        break;
    case Method::srosa:
        exports.srosa(context, Callbacks::rhs_autonomous, Callbacks::jacobian_autonomous, &n32,
                      &hmin_call, &hmax, &tol.eps, &tol.threshold, z, &t_lib, &h_lib,
                      work.data(), &status);
        break;
    case Method::sengl:
        exports.sengl(context, Callbacks::rhs, &n32, &hmin_call, &hmax, &tol.eps, &tol.threshold,
                      z, &t_lib, &h_lib, work.data(), &status);
        break;
    }
    callbacks.end_call();

    const auto end = tracker.finish(status == STATUS_OK);
    ++stats.calls;
    stats.attempts += tracker.attempts;
    stats.rejections += tracker.rejections;
    stats.halvings += tracker.halvings;
    stats.clamps += tracker.clamps;
    h = h_lib;
    if (end == detail::CallTracker::End::minimum_step) {
        ++(callbacks.refusal() ? stats.failed_callback : stats.failed_minimum_step);
        return CallOutcome::failed_minimum;
    }
    if (end == detail::CallTracker::End::singular) {
        ++stats.failed_singular;
        return CallOutcome::failed_singular;
    }

    // Accepted: keep what dense output needs before the next call reuses work.
    ++stats.accepted_steps;
    last_step.capture(method, t, tracker.h_attempt(), y, callbacks.rhs_at_start(), z,
                      callbacks.scales(), callbacks.scaled(), work.data());
    const std::span<const double> y_end = last_step.end_state();
    std::copy(y_end.begin(), y_end.end(), y.begin());
    t = t_lib;
    return CallOutcome::accepted;
}

// A step below a few ulps of t no longer moves t; at t = 0 there is no scale,
// and the floor only bounds how long a failing call keeps halving.
double Integrator::State::automatic_hmin() const {
    return std::max(4 * std::numeric_limits<double>::epsilon() * std::fabs(t), 1e-300);
}

std::string Integrator::State::where() const {
    return "at t = " + number(t) + " (h = " + number(h) + ")";
}

Result Integrator::State::finish(Reason reason, std::string message) const {
    Result r;
    r.reason = reason;
    r.message = std::move(message);
    r.t = t;
    r.h = h;
    return r;
}

Result Integrator::State::advance_to(
    std::span<const double> times,
    const std::function<void(double, std::span<const double>)>& sample) {
    if (times.empty()) throw std::invalid_argument("no end time");
    const double t_end = times.back();
    if (!std::isfinite(t_end)) throw std::invalid_argument("the end time must be finite");
    const double direction = t_end >= t ? 1.0 : -1.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double previous = i == 0 ? t : times[i - 1];
        if (!std::isfinite(times[i]) || direction * (times[i] - previous) < 0.0) {
            throw std::invalid_argument("output times must run from t towards the end time");
        }
    }
    // Samples up to the current t: at t itself the state, before it the dense
    // output of the step just taken.
    std::size_t next_sample = 0;
    const auto emit_samples = [&] {
        if (!sample) return;
        while (next_sample < times.size() && direction * (times[next_sample] - t) <= 0.0) {
            const double ts = times[next_sample++];
            if (ts == t) {
                sample(ts, y);
            } else {
                sample(ts, last_step.state_at(ts));
            }
        }
    };
    emit_samples();
    if (t_end == t) return finish(Reason::reached, "reached t_end " + where());

    if (!(h != 0.0) || !std::isfinite(h)) {
        h = options.initial_step != 0.0
                ? options.initial_step
                : detail::estimate_initial_step(problem, y, t, t_end, options.tolerances,
                                                options.hmax, stats);
    }
    if ((h > 0.0) != (direction > 0.0)) h = -h;

    for (long steps = 0;;) {
        if (t == t_end) return finish(Reason::reached, "reached t_end " + where());
        if (steps >= options.max_steps) {
            return finish(Reason::step_limit, "step limit of " + std::to_string(options.max_steps) +
                                                  " steps " + where());
        }
        const double remaining = t_end - t;
        const bool shortened = std::fabs(h) >= std::fabs(remaining);
        const double proposed = h;
        const double h_try = shortened ? remaining : h;
        if (t + h_try == t) {
            return finish(Reason::no_progress, "no progress: t + h == t " + where());
        }
        const CallOutcome outcome = step_once(h_try);
        if (outcome == CallOutcome::failed_singular) {
            return finish(Reason::singular_matrix, "singular iteration matrix I - hJ " + where());
        }
        if (outcome == CallOutcome::failed_minimum) {
            if (const std::exception_ptr refusal = callbacks.refusal()) {
                std::string what = "unknown exception";
                try {
                    std::rethrow_exception(refusal);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                Result r = finish(Reason::callback_error,
                                  "a callback refused every point down to the minimum step " +
                                      where() + ": " + what);
                r.error = refusal;
                return r;
            }
            return finish(Reason::minimum_step,
                          "rejected at the minimum step |hmin| = " + number(hmin_call) + " " +
                              where());
        }
        ++steps;
        if (shortened && last_step.h() == h_try) {
            t = t_end; // land exactly, and keep the step proposed before shortening
            h = proposed;
        }
        Result stop;
        if (const auto terminal = events.after_step(last_step, t, y, options.event_tolerance)) {
            // The integration ends at the terminal event's zero.
            const EventHit& hit = events.hits().back();
            t = hit.t;
            y = hit.y;
            events.restart(t, y);
            stop = finish(Reason::event,
                          "terminal event " + std::to_string(*terminal) + " " + where());
            stop.event = terminal;
        }
        emit_samples();
        if (observer) observer(t, y);
        if (stop.event) return stop;
    }
}

} // namespace kestrel::host
