// What an integrator gives back: its state, dense output over the last step,
// the whole-run solution, event hits and statistics.
#include <algorithm>
#include <cstring>
#include <string>

#include "c_api.hpp"

namespace kestrel::host_c {
namespace {

// Copies field by field because the host type and the C struct are separate types whose names
// differ in places. The C struct starts zeroed, so a field appended to it later reads 0 until a
// line here fills it.
kestrel_statistics c_statistics(const host::Statistics& s) {
    kestrel_statistics c{};
    c.calls = s.calls;
    c.accepted_steps = s.accepted_steps;
    c.attempts = s.attempts;
    c.rejections = s.rejections;
    c.halvings = s.halvings;
    c.clamps = s.clamps;
    // The names cross over here: the C struct's rhs_evaluations is the total over all purposes,
    // while the host's field of that same name counts only the libraries' calls and goes to
    // solver_rhs_evaluations on the next line. Swapping the two would still compile.
    c.rhs_evaluations = s.total_rhs_evaluations;
    c.solver_rhs_evaluations = s.rhs_evaluations;
    c.fd_rhs_evaluations = s.fd_rhs_evaluations;
    c.dense_rhs_evaluations = s.dense_rhs_evaluations;
    c.setup_rhs_evaluations = s.setup_rhs_evaluations;
    c.jacobian_evaluations = s.jacobian_evaluations;
    c.time_derivative_evaluations = s.time_derivative_evaluations;
    c.matrix_inversions = s.matrix_inversions;
    c.refused_points = s.refused_points;
    c.failed_minimum_step = s.failed_minimum_step;
    c.failed_singular = s.failed_singular;
    c.failed_callback = s.failed_callback;
    c.discarded_steps = s.discarded_steps;
    return c;
}

} // namespace
} // namespace kestrel::host_c

using kestrel::host_c::Failure;
using kestrel::host_c::guarded;
using kestrel::host_c::require;

extern "C" {

int kestrel_get_state(const kestrel_integrator* integrator, double* t, double* y, double* h) {
    return guarded("kestrel_get_state", [&] {
        // The check has to come before the first use of integrator, since the next line already
        // reads through it.
        require(integrator, "integrator");
        const kestrel::host::Integrator& kit = *integrator->kit;
        if (t != nullptr) *t = kit.t();
        if (h != nullptr) *h = kit.h();
        // Writes as many doubles as the kit's state holds, with no length to check against, so the
        // caller's buffer must have room for n of them.
        if (y != nullptr) std::copy(kit.y().begin(), kit.y().end(), y);
        return KESTREL_OK;
    });
}

int kestrel_get_size(const kestrel_integrator* integrator, int* n) {
    return guarded("kestrel_get_size", [&] {
        require(integrator, "integrator");
        require(n, "n");
        *n = integrator->n;
        return KESTREL_OK;
    });
}

int kestrel_get_method(const kestrel_integrator* integrator, int* method) {
    return guarded("kestrel_get_method", [&] {
        // The integrator holds its method as an internal value; method_code turns that into the
        // KESTREL_METHOD_* number the C side knows.
        require(integrator, "integrator");
        require(method, "method");
        *method = kestrel::host_c::method_code(integrator->method);
        return KESTREL_OK;
    });
}

int kestrel_dense(kestrel_integrator* integrator, double t, double* y_out) {
    return guarded("kestrel_dense", [&] {
        require(integrator, "integrator");
        require(y_out, "y_out");
        kestrel_integrator& it = *integrator;
        // An empty interval means there is no step to interpolate over. Testing it before the kit
        // is asked gives the caller KESTREL_ERROR_STATE, whatever t was passed.
        if (!it.kit->step_interval()) {
            throw Failure(KESTREL_ERROR_STATE, "no step since the start or the reset");
        }
        // The first use after a step evaluates f at the step's end: outside
        // a run that is a call of its own (inside a callback, the run's).
        std::optional<kestrel::host_c::Running> running;
        // The guard is declared outside the if so that it lasts until the lambda ends, by return
        // or by exception, and so covers the dense call below. When the integrator is already
        // running, the outer run holds its own guard and no second one is made.
        if (!it.running) running.emplace(it);
        it.kit->dense(t, std::span<double>(y_out, static_cast<std::size_t>(it.n)));
        return KESTREL_OK;
    });
}

int kestrel_step_interval(const kestrel_integrator* integrator, double* t0, double* t1) {
    return guarded("kestrel_step_interval", [&] {
        require(integrator, "integrator");
        // The interval comes as an optional, so the test on the next line must precede any use of
        // t0 or t1.
        const auto interval = integrator->kit->step_interval();
        if (!interval) throw Failure(KESTREL_ERROR_STATE, "no step since the start or the reset");
        if (t0 != nullptr) *t0 = interval->t0;
        if (t1 != nullptr) *t1 = interval->t1;
        return KESTREL_OK;
    });
}

int kestrel_solution(kestrel_integrator* integrator, double t, double* y_out) {
    return guarded("kestrel_solution", [&] {
        require(integrator, "integrator");
        require(y_out, "y_out");
        // Unlike kestrel_dense, this makes no Running guard: it reads the kept Solution through a
        // const reference, and the evaluation is handed only t and the output buffer.
        const kestrel::host::Solution& s = integrator->kit->solution();
        if (s.empty()) throw Failure(KESTREL_ERROR_STATE, "no steps kept (kestrel_keep_solution)");
        s.evaluate(t, std::span<double>(y_out, static_cast<std::size_t>(integrator->n)));
        return KESTREL_OK;
    });
}

int kestrel_solution_interval(const kestrel_integrator* integrator, double* t_first,
                              double* t_last) {
    return guarded("kestrel_solution_interval", [&] {
        require(integrator, "integrator");
        const kestrel::host::Solution& s = integrator->kit->solution();
        // With no steps kept there is no first or last time to report, so this fails before either
        // output is written.
        if (s.empty()) throw Failure(KESTREL_ERROR_STATE, "no steps kept (kestrel_keep_solution)");
        if (t_first != nullptr) *t_first = s.t_first();
        if (t_last != nullptr) *t_last = s.t_last();
        return KESTREL_OK;
    });
}

int kestrel_recorded_step_count(const kestrel_integrator* integrator, size_t* count) {
    return guarded("kestrel_recorded_step_count", [&] {
        require(integrator, "integrator");
        require(count, "count");
        *count = integrator->record_t.size();
        return KESTREL_OK;
    });
}

int kestrel_recorded_steps(const kestrel_integrator* integrator, double* t_out, double* y_out,
                           size_t capacity) {
    return guarded("kestrel_recorded_steps", [&] {
        require(integrator, "integrator");
        // One buffer may be left out, so a caller can fetch only times or only states; a call with
        // neither has nothing to do and counts as a NULL argument.
        if (t_out == nullptr && y_out == nullptr) {
            throw Failure(KESTREL_ERROR_NULL, "t_out and y_out are both NULL");
        }
        const kestrel_integrator& it = *integrator;
        const size_t count = it.record_t.size();
        // capacity counts steps, not doubles. With n = 3 and 10 steps recorded, a capacity of 10
        // promises 10 doubles in t_out and 30 in y_out, and a capacity of 9 is refused. The test
        // stands before both copies so that a refused call leaves both buffers untouched.
        if (capacity < count) {
            throw Failure(KESTREL_ERROR_ARGUMENT, "capacity " + std::to_string(capacity) +
                                                      " is below the " + std::to_string(count) +
                                                      " steps recorded");
        }
        if (t_out != nullptr) std::copy(it.record_t.begin(), it.record_t.end(), t_out);
        // record_y holds the states one after another, n doubles for each entry of record_t, so
        // one flat copy gives the caller the layout y_out[k*n + i]. Room beyond the recorded steps
        // is left as it was.
        if (y_out != nullptr) std::copy(it.record_y.begin(), it.record_y.end(), y_out);
        return KESTREL_OK;
    });
}

int kestrel_event_hit_count(const kestrel_integrator* integrator, size_t* count) {
    return guarded("kestrel_event_hit_count", [&] {
        require(integrator, "integrator");
        require(count, "count");
        *count = integrator->kit->event_hits().size();
        return KESTREL_OK;
    });
}

int kestrel_event_hit(const kestrel_integrator* integrator, size_t k, size_t* event, double* t,
                      double* y) {
    return guarded("kestrel_event_hit", [&] {
        require(integrator, "integrator");
        const auto& hits = integrator->kit->event_hits();
        // k counts from 0, so with two hits the valid values are 0 and 1, and k = 2 fails with
        // "hit 2 of 2 recorded". An empty list refuses every k.
        if (k >= hits.size()) {
            throw Failure(KESTREL_ERROR_RANGE, "hit " + std::to_string(k) + " of " +
                                                   std::to_string(hits.size()) + " recorded");
        }
        const kestrel::host::EventHit& hit = hits[k];
        if (event != nullptr) *event = hit.index;
        if (t != nullptr) *t = hit.t;
        if (y != nullptr) std::copy(hit.y.begin(), hit.y.end(), y);
        return KESTREL_OK;
    });
}

int kestrel_get_statistics(const kestrel_integrator* integrator, kestrel_statistics* stats,
                           size_t size) {
    return guarded("kestrel_get_statistics", [&] {
        require(integrator, "integrator");
        require(stats, "stats");
        // size is the caller's own sizeof, which may differ from the library's. A larger one is
        // refused, because the copy below would read past the end of full.
        if (size > sizeof(kestrel_statistics)) {
            throw Failure(KESTREL_ERROR_ARGUMENT,
                          "size " + std::to_string(size) + " exceeds the library's " +
                              std::to_string(sizeof(kestrel_statistics)) + " bytes");
        }
        // The whole struct is built locally first, since the caller's may be shorter than the
        // library's and must not be written beyond size bytes.
        const kestrel_statistics full = kestrel::host_c::c_statistics(integrator->kit->statistics());
        // Copying a prefix works because fields are only appended. The struct has 19 fields of 8
        // bytes, 152 in all; a program built with the first 18 passes 144 and gets just those. A
        // size of 0 copies nothing.
        std::memcpy(stats, &full, size);
        return KESTREL_OK;
    });
}

} // extern "C"
