// The host kit on the stiff van der Pol oscillator y'' - mu (1 - y^2) y' + y = 0,
// mu = 1000: per-component tolerances, output at chosen times from the dense
// output, an event at every zero of y, and the statistics.
#include <cstdio>
#include <vector>

#include "kestrel/host.hpp"
#include "kestrel/host/linked.hpp"

int main() {
    using namespace kestrel::host;
    const double mu = 1000.0;
    // Autonomous: f and J take no t, as SROSA requires.
    const Problem vdp = Problem::autonomous(
        2,
        [mu](std::span<const double> y, std::span<double> f) {
            f[0] = y[1];
            f[1] = mu * (1.0 - y[0] * y[0]) * y[1] - y[0];
        },
        [mu](std::span<const double> y, std::span<double> J) {
            J[0] = 0.0;                           // df0/dy0
            J[1] = -2.0 * mu * y[0] * y[1] - 1.0; // df1/dy0
            J[2] = 1.0;                           // df0/dy1
            J[3] = mu * (1.0 - y[0] * y[0]);      // df1/dy1
        });

    Options options;
    options.tolerances = Tolerances::componentwise({1e-8}, {1e-6});
    Integrator vdp_run(Method::srosa, linked_exports(), vdp, {2.0, 0.0}, 0.0, options);
    vdp_run.add_event({[](double, std::span<const double> y) { return y[0]; }, 0, false});

    const std::vector<double> times{500.0, 1000.0, 1500.0, 2000.0, 2500.0, 3000.0};
    const Result result = vdp_run.advance_to(times, [](double t, std::span<const double> y) {
        std::printf("t = %6.0f   y = % .8f   y' = % .3e\n", t, y[0], y[1]);
    });
    std::printf("%s: %s\n", reason_name(result.reason), result.message.c_str());
    for (const EventHit& hit : vdp_run.event_hits()) {
        std::printf("y = 0 at t = %.6f (y' = % .3f)\n", hit.t, hit.y[1]);
    }
    const Statistics& s = vdp_run.statistics();
    std::printf("steps %ld, attempts %ld, rejections %ld, f %ld, Jacobians %ld, f for dense output %ld\n",
                s.accepted_steps, s.attempts, s.rejections, s.rhs_evaluations,
                s.jacobian_evaluations, s.dense_rhs_evaluations);
    return result.ok() ? 0 : 1;
}
