// Runs: to an end time, through output times, one step; and how they stop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "c_api.hpp"
#include "callback_codes.hpp"

namespace kestrel::host_c {

std::string number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

namespace {

// Marks the integrator as inside a run for the lifetime of the object.
class Running {
public:
    explicit Running(kestrel_integrator& it) : it_(it) { it_.running = true; }
    ~Running() {
        it_.running = false;
        it_.step_mode = false;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    kestrel_integrator& it_;
};

int stop_reason_of(host::Reason r, bool aborted) {
    switch (r) {
    case host::Reason::reached: return KESTREL_STOP_REACHED;
    case host::Reason::event: return KESTREL_STOP_EVENT;
    case host::Reason::step_limit: return KESTREL_STOP_STEP_LIMIT;
    case host::Reason::no_progress: return KESTREL_STOP_NO_PROGRESS;
    case host::Reason::minimum_step: return KESTREL_STOP_MINIMUM_STEP;
    case host::Reason::singular_matrix: return KESTREL_STOP_SINGULAR_MATRIX;
    default: return aborted ? KESTREL_STOP_ABORTED : KESTREL_STOP_REFUSED;
    }
}

std::string where(const kestrel_integrator& it) {
    return "at t = " + number(it.kit->t()) + " (h = " + number(it.kit->h()) + ")";
}

// Records how the run ended; KESTREL_OK for a normal end, else
// KESTREL_ERROR_STOPPED with the message as the thread's last error.
int finish(kestrel_integrator& it, int reason, std::string message, std::size_t event = 0) {
    it.stop_reason = reason;
    it.stop_event = event;
    it.stop_message = std::move(message);
    if (reason == KESTREL_STOP_REACHED || reason == KESTREL_STOP_EVENT ||
        reason == KESTREL_STOP_STEP) {
        return KESTREL_OK;
    }
    return fail(KESTREL_ERROR_STOPPED, it.stop_message);
}

// A run to times.back(); with y_out, the state at every time into it.
int run(kestrel_integrator& it, std::span<const double> times, double* y_out, size_t* written,
        bool one_step) {
    require_idle(it);
    if (written != nullptr) *written = 0;
    const auto n = static_cast<std::size_t>(it.n);
    std::size_t count = 0;
    std::function<void(double, std::span<const double>)> sample;
    if (y_out != nullptr) {
        sample = [&](double, std::span<const double> y) {
            std::copy(y.begin(), y.end(), y_out + count * n);
            ++count;
            if (written != nullptr) *written = count;
        };
    }
    it.started = true;
    it.aborted = false;
    it.abort_message.clear();
    it.step_mode = one_step;
    it.step_target = times.back();
    it.run_t = it.kit->t();
    it.hits_seen = it.kit->event_hits().size();

    host::Result r;
    try {
        const Running running(it);
        r = y_out != nullptr ? it.kit->advance_to(times, sample) : it.kit->advance_to(times.back());
    } catch (const StepTaken&) {
        return finish(it, KESTREL_STOP_STEP, "one step taken " + where(it));
    } catch (const RunAborted&) {
        return finish(it, KESTREL_STOP_ABORTED, it.abort_message + "; stopped " + where(it));
    }
    const int reason = stop_reason_of(r.reason, it.aborted);
    if (reason == KESTREL_STOP_ABORTED) {
        return finish(it, reason, it.abort_message + "; stopped " + where(it));
    }
    return finish(it, reason, r.message, r.event.value_or(0));
}

// Whether the step just taken ended at a terminal event's zero.
bool at_terminal_event(const kestrel_integrator& it, double t) {
    const auto& hits = it.kit->event_hits();
    if (hits.size() <= it.hits_seen) return false;
    const host::EventHit& last = hits.back();
    return last.t == t && it.events[last.index].terminal_after > 0;
}

} // namespace

void on_accepted_step(kestrel_integrator& it, double t, std::span<const double> y) {
    it.have_step = true;
    it.step_t0 = it.run_t;
    it.step_t1 = t;
    it.run_t = t;
    if (it.observer != nullptr) {
        checked_call(it, "the observer", t, false,
                     [&] { return it.observer(it.n, t, y.data(), it.observer_user_data); });
    }
    const bool ends_anyway = t == it.step_target || at_terminal_event(it, t);
    it.hits_seen = it.kit->event_hits().size();
    if (it.step_mode && !ends_anyway) throw StepTaken();
}

} // namespace kestrel::host_c

using kestrel::host_c::Failure;
using kestrel::host_c::guarded;
using kestrel::host_c::require;

extern "C" {

int kestrel_advance_to(kestrel_integrator* integrator, double t_end) {
    return guarded("kestrel_advance_to", [&] {
        require(integrator, "integrator");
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
        kestrel::host_c::require_idle(*integrator);
        (void)t, (void)h;
        throw Failure(KESTREL_ERROR_STATE, "reset is not available in this build");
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

const char* kestrel_stop_message(const kestrel_integrator* integrator) {
    return integrator != nullptr ? integrator->stop_message.c_str() : "";
}

} // extern "C"
