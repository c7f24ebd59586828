// An integration driver over SROSN, SROSA and SENGL: steps to an end time,
// keeps exact statistics, offers per-component tolerances, dense output and
// a whole-run solution, events, refused points, finite-difference
// derivatives and a starting step.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/host/dense_output.hpp"
#include "kestrel/host/library.hpp"
#include "kestrel/host/problem.hpp"
#include "kestrel/host/solution.hpp"

namespace kestrel::host {

enum class Method {
    srosn, // stiff, non-autonomous: f(t, y), df/dy, df/dt
    srosa, // stiff, autonomous: f(y), df/dy
    sengl, // explicit England 4(5): f(t, y)
};

const char* method_name(Method m);

// Minimum `work` lengths of the exports, in doubles.
std::size_t work_length(Method m, std::size_t n);

// How errors are measured. Plain: the libraries' own eps and threshold (max
// norm, relative to max |y| from threshold on); eps must be positive and
// finite, threshold not NaN. Componentwise: each step is taken on z = y / d
// with d_i = atol_i + rtol_i |y_i| fixed for that step, eps = 1 and an
// absolute measure, so a step passes when max_i |error_i| / d_i stays
// within 1. atol_i and rtol_i are finite and non-negative, not both zero:
// atol_i = 0 is pure relative control of component i, which ends a run with
// Reason::zero_weight at a step that starts with y_i = 0.
struct Tolerances {
    double eps = 1e-6;
    double threshold = 1.0;
    std::vector<double> atol; // empty: plain mode; one value or n values
    std::vector<double> rtol; // one value or n values (with atol)

    static Tolerances plain(double eps, double threshold) { return {eps, threshold, {}, {}}; }
    static Tolerances componentwise(std::vector<double> atol, std::vector<double> rtol) {
        return {1.0, std::numeric_limits<double>::infinity(), std::move(atol), std::move(rtol)};
    }
    bool is_componentwise() const { return !atol.empty(); }
};

// Each is checked when the integrator is built and by set_options, which
// throw std::invalid_argument naming the option.
struct Options {
    Tolerances tolerances;
    // Magnitudes. hmin 0: 4 ulps of |t| at each step (at least 1e-300);
    // otherwise 0 <= hmin <= hmax. hmax > 0 (infinity: no bound).
    double hmin = 0.0;
    double hmax = std::numeric_limits<double>::infinity();
    // Finite; 0: estimated from the problem at the first advance (and after
    // a reset without a step).
    double initial_step = 0.0;
    long max_steps = 100000;      // accepted steps per advance_to, at least 1
    double event_tolerance = 0.0; // >= 0; 0: 4 ulps of max(1, |t|)
    // Keep every step's interpolant for solution(): 5n + 3 doubles per
    // step, and for SENGL the f evaluation at each step's end that its dense
    // output costs.
    bool keep_solution = false;
};

// A user event: a zero of g(t, y). Directions are those of g as the
// integration proceeds, in the order the steps are taken (so, when
// integrating backwards, as t decreases): +1 counts only crossings from
// g < 0 to g >= 0, -1 only those from g > 0 to g <= 0, 0 both. A terminal
// event ends advance_to at its zero, from its terminal_after-th occurrence
// on (1: every occurrence); earlier occurrences are only recorded.
struct Event {
    std::function<double(double t, std::span<const double> y)> g;
    int direction = 0;
    bool terminal = false;
    long terminal_after = 1;
};

struct EventHit {
    std::size_t index; // into the integrator's events
    double t;
    std::vector<double> y;
};

// Counters derived from the callbacks the libraries make, which each
// library fixes exactly per course of a call.
struct Statistics {
    long calls = 0;          // library calls
    long accepted_steps = 0; // steps the integration kept
    long attempts = 0;
    long rejections = 0;
    long halvings = 0;       // rejections answered by halving the step
    long clamps = 0;         // rejections answered by the clamp to the minimum step
    long discarded_steps = 0; // accepted by a library, dropped by the kit (see Reason)
    long rhs_evaluations = 0;             // f requested by the libraries
    long jacobian_evaluations = 0;        // Jacobian requests by the libraries
    long time_derivative_evaluations = 0; // df/dt requests by the libraries
    long fd_rhs_evaluations = 0;          // f calls made for difference quotients
    long dense_rhs_evaluations = 0;       // f at step ends, for dense output
    long setup_rhs_evaluations = 0;       // f calls of the initial step estimate
    // Every evaluation of f: rhs + fd + dense + setup (less the libraries'
    // requests answered without f after an exception ended a call).
    long total_rhs_evaluations = 0;
    // Inversions of I - hJ ("#LU"): three per first attempt (full step and
    // two half steps), two per halved retry (its full step is the rejected
    // attempt's first half step), three after a clamp; one more for a
    // matrix found singular.
    long matrix_inversions = 0;
    long refused_points = 0;              // callbacks that refused (threw DomainError)
    long failed_minimum_step = 0;         // calls failed by a rejection at the minimum step
    long failed_singular = 0;             // calls failed on a singular iteration matrix
    long failed_callback = 0;             // calls failed while callbacks refused points
};

// Why advance_to returned. After any of them the state is the last step
// the integration kept, and advance_to may be called again.
enum class Reason {
    reached,         // t == t_end
    event,           // a terminal event was hit
    step_limit,      // max_steps accepted steps in this advance
    no_progress,     // t + h == t
    minimum_step,    // a rejection at the minimum step (or of a remainder below hmin)
    singular_matrix, // I - hJ could not be inverted
    callback_error,  // a callback kept refusing down to the minimum step
    // A callback threw something other than DomainError, or an event
    // function, the observer or an output callback threw: the run ended at
    // once, with the exception in Result::error. From f, the Jacobian or
    // df/dt the call's step is discarded; from an event function (or f at
    // the step's end for dense output) the step that was being finished is
    // undone, events and all; from the observer or an output callback the
    // step stands (they are shown only complete steps).
    callback_exception,
    zero_weight, // a componentwise weight atol_i + rtol_i |y_i| is zero
};

const char* reason_name(Reason r);

struct Result {
    Reason reason = Reason::reached;
    std::string message;
    double t = 0.0;
    double h = 0.0;
    std::exception_ptr error; // the callback's exception, for callback_error and callback_exception
    std::optional<std::size_t> event; // the terminal event, for Reason::event

    bool ok() const { return reason == Reason::reached || reason == Reason::event; }
    // Rethrows the callback's exception, if there is one.
    void rethrow() const {
        if (error) std::rethrow_exception(error);
    }
};

// Called after every accepted step with the new t and y.
using Observer = std::function<void(double t, std::span<const double> y)>;

// A step's interval, from its start to the integrator's t (t1 < t0 when
// integrating backwards).
struct Interval {
    double t0 = 0.0, t1 = 0.0;
    bool contains(double t) const { return (t >= t0 && t <= t1) || (t <= t0 && t >= t1); }
};

class Integrator {
public:
    // Throws std::invalid_argument when the method's export is missing, n is
    // 0 or does not fit the libraries, y0 has not n values, f is missing, an
    // option is out of range (see Options) or the tolerance vectors have the
    // wrong length, and for SROSA a problem that is not time_independent.
    Integrator(Method method, const Exports& exports, Problem problem, std::vector<double> y0,
               double t0, Options options = {});
    ~Integrator();
    Integrator(const Integrator&) = delete;
    Integrator& operator=(const Integrator&) = delete;
    // A moved-from integrator may only be destroyed or assigned to.
    Integrator(Integrator&& other) noexcept;
    Integrator& operator=(Integrator&& other) noexcept;

    // Steps until t_end. A remainder of at most 1.01 times the step that
    // would come next is taken as one step landing on t_end exactly (which
    // may exceed hmax by that 1%); the step proposed before that last step
    // is kept for the next interval. Nothing is evaluated beyond t_end: a
    // remainder below hmin is attempted as it is, and its rejection ends
    // the run with Reason::minimum_step. An end time before t integrates
    // backwards. The state is always the last step kept.
    Result advance_to(double t_end);

    // As advance_to(times.back()), calling `sample` at every time of the
    // (monotone) list with the state there, from the dense output.
    Result advance_to(std::span<const double> times,
                      const std::function<void(double t, std::span<const double> y)>& sample);

    void set_observer(Observer observer);
    // Adds an event, its g evaluated at the current state; if g throws,
    // nothing is added and the exception propagates.
    std::size_t add_event(Event event);
    const std::vector<EventHit>& event_hits() const;

    // Continues from (t, y), e.g. after an impulse at a terminal event: the
    // events are evaluated there (if one throws, nothing changes), the last
    // step is forgotten (dense output has none until the next step), and the
    // next step is h, or without h options().initial_step or the estimate.
    // The statistics, event hits and kept solution go on. An integrator reset
    // to (t, y, h), or one built from them with initial_step = h, takes the
    // same steps bit for bit as the run it was taken from would have, so a
    // host may checkpoint (t, y, h) and restart from it.
    void reset(double t, std::span<const double> y);
    void reset(double t, std::span<const double> y, double h);

    // Replaces the options between calls (tolerances, step bounds, limits);
    // checked as at construction, all or nothing. A carried step h() longer
    // than the new hmax is shortened to it.
    void set_options(Options options);
    const Options& options() const;

    // The state at t within the last accepted step, from the dense output.
    // Throws std::out_of_range outside it, std::logic_error before any step
    // (and after a reset). The first use after a step costs one f
    // evaluation, which throws what f throws.
    std::vector<double> dense(double t);
    // The same into out (n doubles); allocates nothing.
    void dense(double t, std::span<double> out);
    // The last accepted step's interval, ending at t(); empty before any
    // step and after a reset.
    std::optional<Interval> step_interval() const;

    // Every step kept since Options::keep_solution was set (empty otherwise).
    const Solution& solution() const;

    double t() const;
    double h() const;
    std::span<const double> y() const;
    const Statistics& statistics() const;
    Method method() const;
    std::size_t size() const;

private:
    // Defined in the kit's sources: the state between calls, the callbacks
    // the libraries make, the last step for dense output, and the events.
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kestrel::host
