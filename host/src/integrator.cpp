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

// A remainder of at most this many times the next step is taken in one
// step that lands on t_end (Hairer's rule in DOPRI5 and RADAU5): it spares
// the call that a sliver of a few ulps, or of 1% of h, would cost, at a
// step 1% longer than proposed.
constexpr double landing_stretch = 1.01;

void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

// The options after checking them for a problem of n equations;
// componentwise tolerances come back with atol and rtol expanded to n
// values, eps = 1 and an infinite threshold. Throws std::invalid_argument
// naming the option.
Options checked_options(Options options, std::size_t n) {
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
            require(tol.atol[i] >= 0.0 && tol.rtol[i] >= 0.0 && std::isfinite(tol.atol[i]) &&
                        std::isfinite(tol.rtol[i]),
                    "atol and rtol must be finite and non-negative");
            require(tol.atol[i] > 0.0 || tol.rtol[i] > 0.0,
                    "atol and rtol must not both be zero for a component");
        }
        tol.eps = 1.0;
        tol.threshold = std::numeric_limits<double>::infinity();
    } else {
        require(tol.rtol.empty(), "rtol needs atol");
        require(tol.eps > 0.0 && std::isfinite(tol.eps), "eps must be positive and finite");
        require(!std::isnan(tol.threshold), "threshold must be a number");
    }
    require(std::isfinite(options.initial_step), "initial_step must be finite");
    require(options.hmax > 0.0, "hmax must be positive (infinity for no bound)");
    require(options.hmin >= 0.0 && std::isfinite(options.hmin),
            "hmin must be finite and non-negative");
    require(options.hmin <= options.hmax, "hmin must not exceed hmax");
    require(options.max_steps >= 1, "max_steps must be at least 1");
    require(options.event_tolerance >= 0.0 && std::isfinite(options.event_tolerance),
            "event_tolerance must be finite and non-negative");
    return options;
}

void check_problem(Method method, const Exports& exports, const Problem& problem,
                   const std::vector<double>& y0, double t0) {
    const std::size_t n = problem.n;
    const bool have_export = method == Method::srosn   ? exports.srosn != nullptr
                             : method == Method::srosa ? exports.srosa != nullptr
                                                       : exports.sengl != nullptr;
    if (!have_export) {
        throw std::invalid_argument(std::string("no ") + method_name(method) + " export bound");
    }
    require(n != 0 && n <= max_equations(method), "problem size out of range");
    require(y0.size() == n, "y0 must hold n values");
    require(static_cast<bool>(problem.f), "the problem has no right-hand side f");
    require(std::isfinite(t0), "t0 must be finite");
    require(method != Method::srosa || problem.time_independent,
            "SROSA passes no time to f: give it a time-independent problem "
            "(Problem::autonomous), or use SROSN for an f that depends on t");
}

// The step from t that ends on t_end without passing it: t_end - t, made
// smaller by ulps where t + (t_end - t) rounds beyond t_end, since the
// libraries evaluate f at t + h.
double landing_step(double t, double t_end) {
    const double direction = t_end >= t ? 1.0 : -1.0;
    double r = t_end - t;
    while (direction * ((t + r) - t_end) > 0.0) r = std::nextafter(r, 0.0);
    return r;
}

std::string what_of(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return "an exception not derived from std::exception";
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
    case Reason::callback_error: return "callback error";
    case Reason::callback_exception: return "callback exception";
    default: return "zero error weight";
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
// call, the last accepted step (and the one being finished) for dense
// output, and the events. Members refer to earlier ones, so the State never
// moves; an Integrator moves by its pointer.
struct Integrator::State {
    State(Method m, const Exports& e, Problem p, std::vector<double> y0, double t0, Options o)
        : method(m), exports(e), problem(std::move(p)), y(std::move(y0)), n(problem.n),
          n32(static_cast<int32_t>(n)),
          options((check_problem(m, e, problem, y, t0), checked_options(std::move(o), n))),
          t(t0), h(options.initial_step), work(work_length(m, n), 0.0), callbacks(problem, stats),
          step_a(problem, stats), step_b(problem, stats), events(n), sample_y(n) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // How one library call ended, as the kit takes it.
    enum class Outcome {
        accepted,        // the step [t, t1] is pending in pending()
        discarded,       // accepted by the library with a refusal in that attempt
        failed_minimum,  // a rejection at the minimum step
        failed_singular, // I - hJ could not be inverted
        fatal,           // a callback threw something other than a refusal
        zero_weight,     // a componentwise weight is zero: nothing was called
    };
    struct Call {
        Outcome outcome;
        double h_attempt = 0.0; // the last attempt's step
        double h_next = 0.0;    // the library's h on return
        double t1 = 0.0;        // the accepted step's end
    };
    Call call(double h_try, double hmin, double t_end, double landing);
    Result advance_to(std::span<const double> times,
                      const std::function<void(double, std::span<const double>)>& sample);
    double automatic_hmin() const;
    Result finish(Reason reason, std::string message) const;
    Result exception(const std::exception_ptr& e, const std::string& what) const;
    Result zero_weight(std::size_t i) const;
    std::string where() const;
    detail::LastStep& pending() { return committed == &step_a ? step_b : step_a; }

    const Method method;
    const Exports exports;
    const Problem problem;
    std::vector<double> y;
    const std::size_t n;
    const int32_t n32;
    Options options;

    double t;
    double h;
    std::vector<double> work;

    Statistics stats;
    detail::Callbacks callbacks;
    detail::LastStep step_a, step_b;
    detail::LastStep* committed = &step_a;
    detail::Events events;
    Observer observer;
    Solution solution;
    std::vector<double> sample_y;
};

Integrator::Integrator(Method method, const Exports& exports, Problem problem,
                       std::vector<double> y0, double t0, Options options)
    : state_(std::make_unique<State>(method, exports, std::move(problem), std::move(y0), t0,
                                     std::move(options))) {}

Integrator::~Integrator() = default;
Integrator::Integrator(Integrator&& other) noexcept = default;
Integrator& Integrator::operator=(Integrator&& other) noexcept = default;

void Integrator::set_observer(Observer observer) { state_->observer = std::move(observer); }

std::size_t Integrator::add_event(Event event) {
    return state_->events.add(std::move(event), state_->t, state_->y);
}

const std::vector<EventHit>& Integrator::event_hits() const { return state_->events.hits(); }

std::vector<double> Integrator::dense(double t) {
    std::vector<double> out(state_->n);
    state_->committed->state_at(t, out);
    return out;
}

void Integrator::dense(double t, std::span<double> out) { state_->committed->state_at(t, out); }

std::optional<Interval> Integrator::step_interval() const {
    const detail::LastStep& s = *state_->committed;
    if (!s.has_step()) return std::nullopt;
    return Interval{s.t0(), s.end()};
}

const Solution& Integrator::solution() const { return state_->solution; }

void Integrator::reset(double t, std::span<const double> y) {
    reset(t, y, 0.0);
}

void Integrator::reset(double t, std::span<const double> y, double h) {
    State& s = *state_;
    require(std::isfinite(t), "reset: t must be finite");
    require(y.size() == s.n, "reset: y must hold n values");
    require(std::isfinite(h), "reset: h must be finite");
    s.events.restart(t, y); // first: if a g throws, nothing has changed
    s.t = t;
    std::copy(y.begin(), y.end(), s.y.begin());
    s.h = h != 0.0 ? h : s.options.initial_step;
    s.step_a.clear();
    s.step_b.clear();
}

void Integrator::set_options(Options options) {
    State& s = *state_;
    s.options = checked_options(std::move(options), s.n);
    // The step carried to the next call obeys the new bound, in its
    // direction: a landing step is judged against it.
    if (std::fabs(s.h) > s.options.hmax) s.h = std::copysign(s.options.hmax, s.h);
}

const Options& Integrator::options() const { return state_->options; }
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

// One library call from the current state with the step h_try, the
// minimum step hmin, towards t_end; `landing` is the step that would land
// there. The state (t, y, h) is left as it was: the caller commits.
Integrator::State::Call Integrator::State::call(double h_try, double hmin, double t_end,
                                                double landing) {
    detail::CallTracker tracker(method, h_try, hmin);
    if (!callbacks.begin_call(y, t, t_end, options.tolerances, tracker)) {
        return {Outcome::zero_weight};
    }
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
                      &n32, &hmin, &hmax, &tol.eps, &tol.threshold, z, &t_lib, &h_lib,
                      work.data(), &status);
        break;
    case Method::srosa:
        exports.srosa(context, Callbacks::rhs_autonomous, Callbacks::jacobian_autonomous, &n32,
                      &hmin, &hmax, &tol.eps, &tol.threshold, z, &t_lib, &h_lib, work.data(),
                      &status);
        break;
    case Method::sengl:
        exports.sengl(context, Callbacks::rhs, &n32, &hmin, &hmax, &tol.eps, &tol.threshold, z,
                      &t_lib, &h_lib, work.data(), &status);
        break;
    }
    callbacks.end_call();

    const auto end = tracker.finish(status == STATUS_OK);
    ++stats.calls;
    stats.attempts += tracker.attempts;
    stats.rejections += tracker.rejections;
    stats.halvings += tracker.halvings;
    stats.clamps += tracker.clamps;
    stats.matrix_inversions += tracker.inversions();
    using End = detail::CallTracker::End;
    if (callbacks.fatal()) {
        if (end == End::accepted) ++stats.discarded_steps;
        return {Outcome::fatal, tracker.h_attempt(), h_lib};
    }
    if (end == End::minimum_step) {
        ++(callbacks.refusal() ? stats.failed_callback : stats.failed_minimum_step);
        return {Outcome::failed_minimum, tracker.h_attempt(), h_lib};
    }
    if (end == End::singular) {
        ++stats.failed_singular;
        return {Outcome::failed_singular, tracker.h_attempt(), h_lib};
    }
    if (tracker.refusal_in_accepted_attempt()) {
        ++stats.discarded_steps;
        return {Outcome::discarded, tracker.h_attempt(), h_lib};
    }
    // Accepted: keep what dense output needs before the next call reuses
    // work. A step of exactly `landing` ends on t_end.
    const double t1 = tracker.h_attempt() == landing ? t_end : t_lib;
    pending().capture(method, t, t1, tracker.h_attempt(), y, callbacks.rhs_at_start(), z,
                      callbacks.scales(), callbacks.scaled(), work.data(), committed);
    return {Outcome::accepted, tracker.h_attempt(), h_lib, t1};
}

// A step below a few ulps of t no longer moves t; at t = 0 there is no scale,
// and the floor only bounds how long a failing call keeps halving.
double Integrator::State::automatic_hmin() const {
    return std::max(4 * std::numeric_limits<double>::epsilon() * std::fabs(t), 1e-300);
}

Result Integrator::State::zero_weight(std::size_t i) const {
    std::string k = "["; // (not "[" + ...: g++ 12 warns falsely on that form)
    k += std::to_string(i);
    k += "]";
    return finish(Reason::zero_weight, "the error weight atol" + k + " + rtol" + k + " |y" + k +
                                           "| is zero (y" + k + " = " + number(y[i]) + ", atol" +
                                           k + " = " + number(options.tolerances.atol[i]) + ") " +
                                           where());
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

Result Integrator::State::exception(const std::exception_ptr& e, const std::string& what) const {
    Result r = finish(Reason::callback_exception, what + " threw " + where() + ": " + what_of(e));
    r.error = e;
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
                committed->state_at(ts, sample_y);
                sample(ts, sample_y);
            }
        }
    };
    try {
        emit_samples();
    } catch (...) {
        return exception(std::current_exception(), "an output callback");
    }
    if (t_end == t) return finish(Reason::reached, "reached t_end " + where());

    if (const std::size_t i = detail::first_zero_weight(options.tolerances, y); i < n) {
        return zero_weight(i);
    }
    if (!(h != 0.0) || !std::isfinite(h)) {
        if (options.initial_step != 0.0) {
            h = options.initial_step;
        } else {
            try {
                h = detail::estimate_initial_step(problem, y, t, t_end, options.tolerances,
                                                  options.hmax, stats);
            } catch (...) {
                return exception(std::current_exception(), "f");
            }
        }
    }
    if ((h > 0.0) != (direction > 0.0)) h = -h;

    for (long steps = 0;;) {
        if (t == t_end) return finish(Reason::reached, "reached t_end " + where());
        if (steps >= options.max_steps) {
            return finish(Reason::step_limit, "step limit of " + std::to_string(options.max_steps) +
                                                  " steps " + where());
        }
        const double landing = landing_step(t, t_end);
        const bool lands = std::fabs(landing) <= landing_stretch * std::fabs(h);
        const double h_try = lands ? landing : h;
        if (t + h_try == t) {
            return finish(Reason::no_progress, "no progress: t + h == t " + where());
        }
        // The minimum step never reaches beyond t_end: a remainder below
        // hmin is the smallest step of its call.
        const double hmin_rule = options.hmin > 0.0 ? options.hmin : automatic_hmin();
        const double hmin_call = std::min(hmin_rule, std::fabs(landing));
        const Call c = call(h_try, hmin_call, t_end, landing);
        switch (c.outcome) {
        case Outcome::zero_weight:
            return zero_weight(callbacks.zero_weight());
        case Outcome::fatal:
            return exception(callbacks.fatal(), "a callback");
        case Outcome::failed_singular:
            h = c.h_next;
            return finish(Reason::singular_matrix, "singular iteration matrix I - hJ " + where());
        case Outcome::failed_minimum:
            h = c.h_next;
            if (const std::exception_ptr refusal = callbacks.refusal()) {
                Result r = finish(Reason::callback_error,
                                  "a callback refused every point down to the minimum step " +
                                      where() + ": " + what_of(refusal));
                r.error = refusal;
                return r;
            }
            if (hmin_call < hmin_rule) {
                return finish(Reason::minimum_step,
                              "rejected the remaining step |t_end - t| = " + number(hmin_call) +
                                  ", below hmin = " + number(hmin_rule) + ", " + where());
            }
            return finish(Reason::minimum_step,
                          "rejected at the minimum step |hmin| = " + number(hmin_call) + " " +
                              where());
        case Outcome::discarded: {
            // A refused point in the attempt the library accepted: retry
            // with half of it, as the library itself would have.
            const double half = 0.5 * c.h_attempt;
            if (!(std::fabs(half) >= hmin_call)) {
                Result r = finish(Reason::callback_error,
                                  "a callback refused a point in the step at the minimum step " +
                                      where() + ": " + what_of(callbacks.refusal()));
                r.error = callbacks.refusal();
                return r;
            }
            h = half;
            continue;
        }
        case Outcome::accepted:
            break;
        }

        // Finish the step before anything changes: its events (and, when
        // the solution is kept, its interpolant). An exception there undoes
        // the step.
        detail::LastStep& step = pending();
        detail::StepEvents found;
        try {
            found = events.after_step(step, c.t1, step.end_state(), options.event_tolerance);
            if (options.keep_solution) step.interpolant();
        } catch (...) {
            ++stats.discarded_steps;
            return exception(std::current_exception(), "an event function (or f for dense output)");
        }
        ++steps;
        ++stats.accepted_steps;
        committed = &step;
        t = c.t1;
        const std::span<const double> y_end = step.end_state();
        std::copy(y_end.begin(), y_end.end(), y.begin());
        // Landing as asked keeps the step proposed before it.
        h = lands && c.h_attempt == landing ? h : c.h_next;
        Result stop;
        if (found.terminal) {
            // The integration ends at the terminal event's zero.
            t = found.t_stop;
            y = found.y_stop;
            step.truncate(t);
            stop = finish(Reason::event,
                          "terminal event " + std::to_string(*found.terminal) + " " + where());
            stop.event = found.terminal;
        }
        events.commit(std::move(found));
        if (options.keep_solution) solution.append(step.interpolant(), step.end());
        try {
            emit_samples();
        } catch (...) {
            return exception(std::current_exception(), "an output callback");
        }
        if (observer) {
            try {
                observer(t, y);
            } catch (...) {
                return exception(std::current_exception(), "the observer");
            }
        }
        if (stop.event) return stop;
    }
}

} // namespace kestrel::host
