#include "kestrel/host/linked.hpp"
#include "run_stats.hpp"

namespace kestrel::bench {

RunStats run_kestrel(host::Method method, const Problem& p, const RunSpec& plan) {
    host::Options o;
    o.tolerances = host::Tolerances::componentwise({plan.atol}, {plan.rtol});
    o.initial_step = plan.h0;
    o.max_steps = plan.max_steps;
    host::Integrator it(method, host::linked_exports(), p, plan.y0, plan.t0, o);
    const auto start = Clock::now();
    const host::Result r = it.advance_to(plan.t_end);
    RunStats s;
    s.seconds = seconds_since(start);
    s.ok = r.ok() || r.reason == host::Reason::step_limit;
    s.steps = it.statistics().accepted_steps;
    s.f_evaluations = it.statistics().total_rhs_evaluations;
    s.factorizations = it.statistics().matrix_inversions;
    s.t = it.t();
    s.y.assign(it.y().begin(), it.y().end());
    return s;
}

} // namespace kestrel::bench
