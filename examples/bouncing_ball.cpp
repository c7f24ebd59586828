// The host kit on a bouncing ball: y'' = -g from a height of 1 m, and at
// each impact (a terminal event) the velocity reversed with restitution
// 0.8 by a reset, without rebuilding the integrator. The whole run is kept
// and sampled afterwards.
#include <cstdio>
#include <vector>

#include "kestrel/host.hpp"
#include "kestrel/host/linked.hpp"

int main() {
    using namespace kestrel::host;
    const double g = 9.81, restitution = 0.8;
    // Height and velocity; f and J take no t (SROSA requires that).
    const Problem ball = Problem::autonomous(
        2, [g](std::span<const double> y, std::span<double> f) { f[0] = y[1], f[1] = -g; },
        [](std::span<const double>, std::span<double> J) {
            J[0] = 0.0, J[1] = 0.0, J[2] = 1.0, J[3] = 0.0; // column-major
        });
    Options options;
    options.tolerances = Tolerances::componentwise({1e-10}, {1e-8});
    options.keep_solution = true; // every step's interpolant, for solution()
    Integrator it(Method::srosa, linked_exports(), ball, {1.0, 0.0}, 0.0, options);
    it.add_event({[](double, std::span<const double> y) { return y[0]; }, -1, true}); // impact

    Result r;
    while ((r = it.advance_to(3.0)).reason == Reason::event) {
        std::printf("bounce %zu at t = %.6f, speed %.4f\n", it.event_hits().size(), it.t(),
                    -it.y()[1]);
        it.reset(it.t(), std::vector<double>{0.0, -restitution * it.y()[1]});
    }
    std::printf("%s: %s\n", reason_name(r.reason), r.message.c_str());

    const Solution& run = it.solution();
    for (double t = 0.0; t <= 3.0; t += 0.5) {
        std::printf("t = %.1f   height = %.6f\n", t, run(t)[0]);
    }
    std::printf("%zu steps kept in %zu bytes\n", run.steps(), run.memory_bytes());
    return r.ok() ? 0 : 1;
}
