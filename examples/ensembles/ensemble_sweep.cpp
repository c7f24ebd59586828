// The ensemble runner from C++: the van der Pol oscillator
// y'' - mu (1 - y^2) y' + y = 0 for 40 values of mu from 0.1 to 1000 (a log
// sweep), each member on its own integrator, on all cores; the states at
// t = 0, 5, ..., 20 go to a CSV file.
#include <cstdio>
#include <vector>

#include "kestrel/ensemble/members.hpp"
#include "kestrel/ensemble/output.hpp"
#include "kestrel/ensemble/runner.hpp"
#include "kestrel/host/linked.hpp"

using namespace kestrel;

// The problem for one member's parameters: here mu alone.
host::Problem van_der_pol(std::span<const double> p) {
    host::Problem problem;
    problem.n = 2;
    problem.f = [mu = p[0]](double, std::span<const double> y, std::span<double> f) {
        f[0] = y[1];
        f[1] = mu * (1.0 - y[0] * y[0]) * y[1] - y[0];
    };
    problem.jacobian = [mu = p[0]](double, std::span<const double> y, std::span<double> J) {
        J[0] = 0.0, J[1] = -2.0 * mu * y[0] * y[1] - 1.0;
        J[2] = 1.0, J[3] = mu * (1.0 - y[0] * y[0]);
    };
    return problem;
}

int main(int argc, char** argv) {
    ensemble::Setup setup;
    setup.problem = van_der_pol;
    setup.method = host::Method::srosn;
    setup.exports = host::linked_exports();
    setup.options.tolerances = host::Tolerances::componentwise({1e-8}, {1e-6});
    setup.times = {0.0, 5.0, 10.0, 15.0, 20.0};

    // The members from a sweep over the model's inputs, as the command makes them.
    const ensemble::ModelInputs inputs{{"mu"}, {1.0}, {"y1", "y2"}, {2.0, 0.0}};
    const ensemble::Sweep sweep = ensemble::parse_sweep("mu=0.1:1000:40:log");
    const ensemble::MemberTable table = ensemble::sweep_members(inputs, {&sweep, 1});

    const std::vector<ensemble::MemberResult> results = ensemble::run(setup, table.members);

    std::size_t reached = 0;
    for (const ensemble::MemberResult& r : results) reached += r.ok();
    std::printf("%zu members, %zu reached\n", results.size(), reached);
    const ensemble::MemberResult& stiffest = results.back();
    std::printf("mu = %g: y(20) = %.6f after %ld steps\n", table.members.back().parameters[0],
                stiffest.final_state[0], stiffest.statistics.accepted_steps);

    ensemble::Description d;
    d.model = "van der Pol";
    d.parameters = inputs.parameters;
    d.variables = inputs.variables;
    d.varied = table.varied;
    d.varied_values = table.varied_values;
    d.times = setup.times;
    const char* file = argc > 1 ? argv[1] : "van_der_pol_sweep.csv";
    ensemble::OutputFile(file).write(d, table.members, results);
    std::printf("wrote %s\n", file);
    return reached == results.size() ? 0 : 1;
}
