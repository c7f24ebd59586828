// Runs: to an end time, through output times, one step; a reset; and how
// runs stop.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "c_api.hpp"
#include "callback_codes.hpp"

namespace kestrel::host_c {

// Runs an integrator for the C calls. kestrel_advance_to, kestrel_advance_to_times and
// kestrel_step check their arguments inside guarded and then share run, which drives the kit and
// passes its result through stop_reason_of to finish. finish leaves the reason, event number and
// message in the integrator, where kestrel_get_stop and kestrel_stop_message read them.
// kestrel_reset clears that record once the kit has accepted the new state.
std::string number(double x) {
    char buffer[32];
    // 17 significant digits identify a double exactly, so 0.1 prints as 0.10000000000000001. The
    // longest result, such as -1.7976931348623157e+308, has 24 characters and fits with its NUL.
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

namespace {

int stop_reason_of(host::Reason r, bool one_step) {
    switch (r) {
    case host::Reason::reached: return KESTREL_STOP_REACHED;
    case host::Reason::event: return KESTREL_STOP_EVENT;
    // A single step runs under a limit of 1, so hitting the limit there means the step was taken:
    // a normal end, not an error.
    case host::Reason::step_limit: return one_step ? KESTREL_STOP_STEP : KESTREL_STOP_STEP_LIMIT;
    case host::Reason::no_progress: return KESTREL_STOP_NO_PROGRESS;
    case host::Reason::minimum_step: return KESTREL_STOP_MINIMUM_STEP;
    case host::Reason::singular_matrix: return KESTREL_STOP_SINGULAR_MATRIX;
    case host::Reason::callback_error: return KESTREL_STOP_REFUSED;
    case host::Reason::zero_weight: return KESTREL_STOP_ZERO_WEIGHT;
    // A reason without a case above also lands here, so one added to the kit is reported as an
    // abort until it gets its own.
    default: return KESTREL_STOP_ABORTED; // callback_exception
    }
}

std::string where(const kestrel_integrator& it) {
    return "at t = " + number(it.kit->t()) + " (h = " + number(it.kit->h()) + ")";
}

// Records how the run ended; KESTREL_OK for a normal end, else
// KESTREL_ERROR_STOPPED with the message as the thread's last error.
int finish(kestrel_integrator& it, int reason, std::string message, std::size_t event = 0) {
    it.stop_reason = reason;
    // Stays 0 for stops without an event, which is also the first event's number: only with
    // KESTREL_STOP_EVENT does it mean anything.
    it.stop_event = event;
    it.stop_message = std::move(message);
    if (reason == KESTREL_STOP_REACHED || reason == KESTREL_STOP_EVENT ||
        reason == KESTREL_STOP_STEP) {
        return KESTREL_OK;
    }
    // message was moved from above, so the text has to come from the integrator.
    return fail(KESTREL_ERROR_STOPPED, it.stop_message);
}

// The options in force again when the object goes, whatever happened.
class RestoreOptions {
public:
    // Copies the options at construction, so the guard must exist before they are changed; kit
    // must outlive it.
    explicit RestoreOptions(host::Integrator& kit) : kit_(kit), options_(kit.options()) {}
    ~RestoreOptions() {
        try {
            kit_.set_options(std::move(options_));
        } catch (...) {
            // They were checked when they were set, so they pass again.
        }
    }
    RestoreOptions(const RestoreOptions&) = delete;
    RestoreOptions& operator=(const RestoreOptions&) = delete;

private:
    host::Integrator& kit_;
    host::Options options_;
};

// A run to times.back(); with y_out, the state at every time into it. One
// step is a run with a step limit of 1.
int run(kestrel_integrator& it, std::span<const double> times, double* y_out, size_t* written,
        bool one_step) {
    // Zeroed before anything can throw, so the count is right even if the run fails before its
    // first output time.
    if (written != nullptr) *written = 0;
    const auto n = static_cast<std::size_t>(it.n);
    std::size_t count = 0;
    std::function<void(double, std::span<const double>)> sample;
    if (y_out != nullptr) {
        sample = [&](double, std::span<const double> y) {
            // Call k, counted from 0, fills y_out[k*n] to y_out[k*n + n-1]: with n = 3 the third
            // call writes elements 6 to 8. The count goes up after the copy, so it covers complete
            // states only.
            std::copy(y.begin(), y.end(), y_out + count * n);
            ++count;
            if (written != nullptr) *written = count;
        };
    }
    host::Result r;
    bool aborted = false;
    {
        const Running running(it);
        // Declared after running and so destroyed before it: the options are back in force before
        // running ends, also when the kit throws.
        std::optional<RestoreOptions> restore;
        if (one_step) {
            restore.emplace(*it.kit);
            host::Options single = it.kit->options();
            single.max_steps = 1;
            it.kit->set_options(std::move(single));
        }
        // Without y_out only the last time matters. times must not be empty, which the callers
        // ensure.
        r = y_out != nullptr ? it.kit->advance_to(times, sample) : it.kit->advance_to(times.back());
        aborted = it.aborted;
    }
    const int reason = stop_reason_of(r.reason, one_step);
    if (reason == KESTREL_STOP_STEP) return finish(it, reason, "one step taken " + where(it));
    // KESTREL_STOP_ABORTED is also the default of stop_reason_of, so the flag decides whether
    // abort_message belongs to this stop; otherwise the kit's own message is kept.
    if (reason == KESTREL_STOP_ABORTED && aborted) {
        return finish(it, reason, it.abort_message + ", which ends the run; stopped " + where(it));
    }
    return finish(it, reason, r.message, r.event.value_or(0));
}

} // namespace
} // namespace kestrel::host_c

using kestrel::host_c::Failure;
using kestrel::host_c::guarded;
using kestrel::host_c::require;

extern "C" {

int kestrel_advance_to(kestrel_integrator* integrator, double t_end) {
    return guarded("kestrel_advance_to", [&] {
        require(integrator, "integrator");
        // The span covers the by-value parameter, which lives until the call returns.
        return kestrel::host_c::run(*integrator, std::span<const double>(&t_end, 1), nullptr,
                                    nullptr, false);
    });
}

int kestrel_advance_to_times(kestrel_integrator* integrator, const double* times, size_t count,
                             double* y_out, size_t* written) {
    return guarded("kestrel_advance_to_times", [&] {
        require(integrator, "integrator");
        require(times, "times");
        require(y_out, "y_out");
        // run takes times.back(), which an empty span does not have.
        if (count == 0) throw Failure(KESTREL_ERROR_ARGUMENT, "no output times (count is 0)");
        return kestrel::host_c::run(*integrator, std::span<const double>(times, count), y_out,
                                    written, false);
    });
}

int kestrel_step(kestrel_integrator* integrator, double t_end) {
    return guarded("kestrel_step", [&] {
        require(integrator, "integrator");
        return kestrel::host_c::run(*integrator, std::span<const double>(&t_end, 1), nullptr,
                                    nullptr, true);
    });
}

int kestrel_reset(kestrel_integrator* integrator, double t, const double* y, double h) {
    return guarded("kestrel_reset", [&] {
        require(integrator, "integrator");
        require(y, "y");
        kestrel_integrator& it = *integrator;
        try {
            const kestrel::host_c::Running running(it);
            it.kit->reset(t, std::span<const double>(y, static_cast<std::size_t>(it.n)), h);
        } catch (const kestrel::host_c::RunAborted& e) {
            throw Failure(KESTREL_ERROR_ARGUMENT,
                          std::string(e.what()) + " at the new state; nothing changed");
        }
        it.stop_reason = KESTREL_STOP_NONE;
        it.stop_event = 0;
        it.stop_message.clear();
        return KESTREL_OK;
    });
}

int kestrel_get_stop(const kestrel_integrator* integrator, int* reason, size_t* event) {
    return guarded("kestrel_get_stop", [&] {
        require(integrator, "integrator");
        if (reason != nullptr) *reason = integrator->stop_reason;
        if (event != nullptr) *event = integrator->stop_event;
        return KESTREL_OK;
    });
}

// The pointer leads into the integrator's own string, so a caller who needs the text after another
// run or a kestrel_reset must copy it first.
const char* kestrel_stop_message(const kestrel_integrator* integrator) {
    return integrator != nullptr ? integrator->stop_message.c_str() : "";
}

} // extern "C"
