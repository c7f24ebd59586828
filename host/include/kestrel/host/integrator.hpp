// An integration driver over SROSN, SROSA and SENGL: steps to an end time,
// keeps exact statistics, offers per-component tolerances, dense output,
// events, refused points, finite-difference derivatives and a starting step.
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
// norm, relative to max |y| from threshold on). Componentwise: each step is
// taken on z = y / d with d_i = atol_i + rtol_i |y_i| fixed for that step,
// eps = 1 and an absolute measure, so a step passes when
// max_i |error_i| / d_i stays within 1.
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

struct Options {
    Tolerances tolerances;
    double hmin = 0.0;        // 0: 4 ulps of |t| at each step (at least 1e-300)
    double hmax = std::numeric_limits<double>::infinity();
    double initial_step = 0.0; // 0: estimated from the problem at the first advance
    long max_steps = 100000;   // per advance_to
    double event_tolerance = 0.0; // 0: 4 ulps of max(1, |t|)
};

// A user event: a zero of g(t, y). direction +1 counts only rising
// crossings, -1 only falling ones, 0 both. A terminal event ends advance_to
// at the event.
struct Event {
    std::function<double(double t, std::span<const double> y)> g;
    int direction = 0;
    bool terminal = false;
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
    long accepted_steps = 0;
    long attempts = 0;
    long rejections = 0;
    long halvings = 0;       // rejections answered by halving the step
    long clamps = 0;         // rejections answered by the clamp to the minimum step
    long rhs_evaluations = 0;             // f called by the libraries
    long jacobian_evaluations = 0;        // Jacobian requests by the libraries
    long time_derivative_evaluations = 0; // df/dt requests by the libraries
    long fd_rhs_evaluations = 0;          // f calls made for difference quotients
    long dense_rhs_evaluations = 0;       // f at step ends, for dense output
    long setup_rhs_evaluations = 0;       // f calls of the initial step estimate
    long refused_points = 0;              // callbacks that threw
    long failed_minimum_step = 0;         // calls failed by a rejection at the minimum step
    long failed_singular = 0;             // calls failed on a singular iteration matrix
    long failed_callback = 0;             // calls failed while callbacks refused points
};

enum class Reason {
    reached,         // t == t_end
    event,           // a terminal event was hit
    step_limit,      // max_steps accepted steps in this advance
    no_progress,     // t + h == t
    minimum_step,    // a rejection at the minimum step
    singular_matrix, // I - hJ could not be inverted
    callback_error,  // a callback kept refusing down to the minimum step
};

const char* reason_name(Reason r);

struct Result {
    Reason reason = Reason::reached;
    std::string message;
    double t = 0.0;
    double h = 0.0;
    std::exception_ptr error; // the refusing callback's exception, for callback_error
    std::optional<std::size_t> event; // the terminal event, for Reason::event

    bool ok() const { return reason == Reason::reached || reason == Reason::event; }
    // Rethrows the callback's exception, if there is one.
    void rethrow() const {
        if (error) std::rethrow_exception(error);
    }
};

// Called after every accepted step with the new t and y.
using Observer = std::function<void(double t, std::span<const double> y)>;

class Integrator {
public:
    // Throws std::invalid_argument when the method's export is missing, n is
    // 0 or does not fit the libraries, y0 has not n values, f is missing or
    // the tolerance vectors have the wrong length.
    Integrator(Method method, const Exports& exports, Problem problem, std::vector<double> y0,
               double t0, Options options = {});
    ~Integrator();
    Integrator(const Integrator&) = delete;
    Integrator& operator=(const Integrator&) = delete;

    // Steps until t_end, shortening the last step so that t lands on t_end
    // exactly; the step proposed before the shortening is kept for the next
    // interval. An end time before t integrates backwards. The state is
    // always the last accepted one.
    Result advance_to(double t_end);

    // As advance_to(times.back()), calling `sample` at every time of the
    // (monotone) list with the state there, from the dense output.
    Result advance_to(std::span<const double> times,
                      const std::function<void(double t, std::span<const double> y)>& sample);

    void set_observer(Observer observer);
    std::size_t add_event(Event event);
    const std::vector<EventHit>& event_hits() const;

    // The state at t within the last accepted step, from the dense output.
    // Throws std::out_of_range outside it, std::logic_error before any step.
    std::vector<double> dense(double t);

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
