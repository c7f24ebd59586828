// The example models of examples/models against the same systems written in
// C++ (models/reference_systems.hpp): f, df/dy and df/dt at sample points to
// the rounding of their sums, whole integrations to the requested tolerance,
// and the reference solutions the files carry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "kestrel/models/model.hpp"
#include "kestrel/models/overrides.hpp"
#include "models/model_support.hpp"
#include "models/reference_systems.hpp"

namespace kestrel::test {
namespace {

using models::Model;
constexpr double eps = std::numeric_limits<double>::epsilon();

// Two evaluations of one sum of at most a dozen terms, each a product of up
// to three factors, in possibly different orders: each is within about
// (3 + 12) eps of the sum of the terms' magnitudes, so their difference
// within 32 eps of it.
void expect_same_sum(std::span<const double> got, std::span<const double> want,
                     std::span<const double> scale, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_LE(std::fabs(got[i] - want[i]), 32.0 * eps * scale[i])
            << what << " component " << i << ": " << got[i] << " against " << want[i];
    }
}

// Points around the initial state, with components scaled by factors from
// 0.1 to 10 (and zeros made small positive numbers), as a solution visits.
std::vector<std::vector<double>> sample_states(const std::vector<double>& y0, int count) {
    std::mt19937 engine(20240611);
    std::uniform_real_distribution<double> factor(-1.0, 1.0);
    std::vector<std::vector<double>> states;
    for (int s = 0; s < count; ++s) {
        std::vector<double> y = y0;
        for (double& v : y) v = (v == 0.0 ? 1e-3 : v) * std::pow(10.0, factor(engine));
        states.push_back(y);
    }
    return states;
}

TEST(ExampleModel, PollutionFileMatchesCpp) {
    const Model m = models::load_model(example_model("pollution.toml"));
    ASSERT_EQ(m.size(), systems::Pollution::n);
    EXPECT_TRUE(m.stiff);
    EXPECT_TRUE(m.autonomous);
    EXPECT_TRUE(m.has_jacobian);
    ASSERT_EQ(m.parameters.size(), systems::Pollution::reactions.size());
    for (std::size_t r = 0; r < m.parameters.size(); ++r) {
        EXPECT_EQ(m.parameters[r].value, systems::Pollution::reactions[r].k) << m.parameters[r].name;
    }
    EXPECT_EQ(m.initial, std::vector<double>(systems::Pollution::y0.begin(), systems::Pollution::y0.end()));
    const host::Problem p = m.problem();
    constexpr std::size_t n = systems::Pollution::n;
    std::vector<double> f(n), f_cpp(n), scale(n), J(n * n), J_cpp(n * n), J_scale(n * n);
    for (const auto& y : sample_states(m.initial, 50)) {
        p.f(0.0, y, f);
        systems::Pollution::f(y, f_cpp, scale);
        expect_same_sum(f, f_cpp, scale, "f");
        p.jacobian(0.0, y, J);
        systems::Pollution::jacobian(y, J_cpp, J_scale);
        expect_same_sum(J, J_cpp, J_scale, "df/dy");
    }
}

TEST(ExampleModel, PredatorPreyFileMatchesCpp) {
    const Model m = models::load_model(example_model("predator_prey.toml"));
    EXPECT_EQ(m.variables, (std::vector<std::string>{"prey", "predator"}));
    EXPECT_FALSE(m.stiff);
    EXPECT_TRUE(m.autonomous);
    systems::PredatorPrey cpp;
    cpp.p[1] = 4.5; // the capacity, set by name below
    const std::vector<double> parameters =
        models::parameter_values(m, std::vector<models::Assignment>{{"capacity", 4.5}});
    const host::Problem p = m.problem(parameters);
    std::vector<double> f(2), f_cpp(2), scale(2);
    for (const auto& y : sample_states(m.initial, 50)) {
        p.f(0.0, y, f);
        cpp.f(y, f_cpp, scale);
        expect_same_sum(f, f_cpp, scale, "f");
    }
}

TEST(ExampleModel, ForcedOscillatorFileMatchesCpp) {
    const Model m = models::load_model(example_model("forced_oscillator.toml"));
    EXPECT_FALSE(m.autonomous);
    EXPECT_TRUE(m.has_jacobian);
    EXPECT_TRUE(m.has_time_derivative);
    const systems::ForcedOscillator cpp;
    const host::Problem p = m.problem();
    std::vector<double> f(2), f_cpp(2), scale(2), J(4), J_cpp(4), ft(2), ft_cpp(2);
    int k = 0;
    for (const auto& y : sample_states({1.0, -1.0}, 50)) {
        const double t = 0.37 * k++;
        p.f(t, y, f);
        cpp.f(t, y, f_cpp, scale);
        expect_same_sum(f, f_cpp, scale, "f");
        p.jacobian(t, y, J);
        cpp.jacobian(J_cpp);
        EXPECT_EQ(J, J_cpp);
        p.time_derivative(t, y, ft);
        cpp.time_derivative(t, ft_cpp);
        const double ft_scale[] = {0.0, std::fabs(cpp.force * cpp.omega)};
        expect_same_sum(ft, ft_cpp, ft_scale, "df/dt");
    }
}

// An integration of the model file and of the C++ system with the same
// method and tolerances: the results agree to within the tolerance.
void expect_agreement(const Solution& file, const Solution& cpp, double atol, double rtol) {
    ASSERT_TRUE(file.result.ok()) << file.result.message;
    ASSERT_TRUE(cpp.result.ok()) << cpp.result.message;
    for (std::size_t i = 0; i < file.y.size(); ++i) {
        EXPECT_LE(std::fabs(file.y[i] - cpp.y[i]), atol + rtol * std::fabs(cpp.y[i])) << "component " << i;
    }
}

// The C++ form of an example; `time_independent` for one whose f and df/dy
// ignore t, as SROSA requires.
host::Problem cpp_problem(std::size_t n, host::Rhs f, host::Jacobian J = {},
                          bool time_independent = false) {
    host::Problem p;
    p.n = n;
    p.f = std::move(f);
    p.jacobian = std::move(J);
    p.time_independent = time_independent;
    return p;
}

TEST(ExampleModel, PollutionIntegratesLikeCppAndReachesTheReference) {
    const Model m = models::load_model(example_model("pollution.toml"));
    ASSERT_TRUE(m.reference.has_value());
    constexpr std::size_t n = systems::Pollution::n;
    const host::Problem cpp = cpp_problem(
        n,
        [](double, std::span<const double> y, std::span<double> f) {
            double scale[n];
            systems::Pollution::f(y, f, scale);
        },
        [](double, std::span<const double> y, std::span<double> J) {
            double scale[n * n];
            systems::Pollution::jacobian(y, J, scale);
        },
        true);
    // Concentrations go down to 1e-17 (O1D): absolute tolerance below that.
    const double rtol = 1e-9, atol = 1e-18;
    const auto tol = host::Tolerances::componentwise({atol}, {rtol});
    const Solution file = solve(host::Method::srosa, m.problem(), m.initial, m.t0, m.t_end, tol);
    const Solution reference_cpp = solve(host::Method::srosa, cpp, m.initial, m.t0, m.t_end, tol);
    expect_agreement(file, reference_cpp, atol, rtol);
    // The Test Set's solution, to the accuracy this tolerance reaches (the
    // global error of some hundred steps of order four: a few thousand rtol).
    const double digits = problems::significant_digits(file.y, *m.reference);
    EXPECT_GT(digits, 5.5) << "significant digits against " << m.reference_source;
}

TEST(ExampleModel, PredatorPreyIntegratesLikeCpp) {
    const Model m = models::load_model(example_model("predator_prey.toml"));
    const systems::PredatorPrey pp;
    const host::Problem cpp = cpp_problem(2, [pp](double, std::span<const double> y, std::span<double> f) {
        double scale[2];
        pp.f(y, f, scale);
    });
    const double rtol = 1e-9, atol = 1e-12;
    const auto tol = host::Tolerances::componentwise({atol}, {rtol});
    // Over 200 time units the cycle's phase error grows: compare over the
    // first 50, about two periods.
    expect_agreement(solve(host::Method::sengl, m.problem(), m.initial, 0.0, 50.0, tol),
                     solve(host::Method::sengl, cpp, m.initial, 0.0, 50.0, tol), atol, rtol);
}

// The capacity decides the long-run behaviour: below the Hopf value 7/3 the
// populations settle at the equilibrium (2/3, (1 - 2/(3K))(5/3)), above it
// they keep cycling.
TEST(ExampleModel, PredatorPreyCapacitySweepCrossesTheHopfBifurcation) {
    const Model m = models::load_model(example_model("predator_prey.toml"));
    const auto tol = host::Tolerances::componentwise({1e-10}, {1e-8});
    for (const double capacity : {1.5, 2.0, 2.6, 4.0}) {
        models::Overrides o;
        o.parameters = {{"capacity", capacity}};
        o.t_end = 2000.0;
        const problems::Entry e = models::make_entry(m, o);
        const Solution s = solve(host::Method::sengl, e.problem, e.y0, e.t0, e.t_end, tol);
        ASSERT_TRUE(s.result.ok()) << s.result.message;
        const double prey = 2.0 / 3.0, predator = (1.0 - prey / capacity) * (1.0 + prey);
        const double distance = std::hypot(s.y[0] - prey, s.y[1] - predator);
        if (capacity < 7.0 / 3.0) {
            EXPECT_LT(distance, 1e-4) << "capacity " << capacity;
        } else {
            EXPECT_GT(distance, 0.05) << "capacity " << capacity;
        }
    }
}

// The non-autonomous model with every method: against the C++ system with
// the same method, and against the closed-form solution. SROSN uses the
// file's df/dy and df/dt.
TEST(ExampleModel, ForcedOscillatorIntegratesLikeCppAndTheClosedForm) {
    const Model m = models::load_model(example_model("forced_oscillator.toml"));
    const systems::ForcedOscillator osc;
    host::Problem cpp = cpp_problem(
        2,
        [osc](double t, std::span<const double> y, std::span<double> f) {
            double scale[2];
            osc.f(t, y, f, scale);
        },
        [osc](double, std::span<const double>, std::span<double> J) { osc.jacobian(J); });
    cpp.time_derivative = [osc](double t, std::span<const double>, std::span<double> ft) {
        osc.time_derivative(t, ft);
    };
    const std::array<double, 2> exact = osc.exact(m.t_end, m.initial[0], m.initial[1]);
    ASSERT_TRUE(m.reference.has_value());
    // The file's reference is the closed form (to the rounding of evaluating it).
    EXPECT_NEAR((*m.reference)[0], exact[0], 1e-13);
    EXPECT_NEAR((*m.reference)[1], exact[1], 1e-13);
    const double rtol = 1e-9, atol = 1e-12;
    const auto tol = host::Tolerances::componentwise({atol}, {rtol});
    for (const host::Method method : {host::Method::sengl, host::Method::srosn}) {
        const Solution file = solve(method, m.problem(), m.initial, m.t0, m.t_end, tol);
        const Solution reference_cpp = solve(method, cpp, m.initial, m.t0, m.t_end, tol);
        expect_agreement(file, reference_cpp, atol, rtol);
        // Global error over some thousand steps: within 1e-6 of a solution of size 2.
        EXPECT_NEAR(file.y[0], exact[0], 1e-6) << host::method_name(method);
        EXPECT_NEAR(file.y[1], exact[1], 1e-6) << host::method_name(method);
        if (method == host::Method::srosn) {
            EXPECT_EQ(file.statistics.fd_rhs_evaluations, 0); // df/dy and df/dt from the file
        }
    }
}

// SROSA passes no time to f: a model whose expressions never name t is
// time-independent and SROSA takes it (directly and through make_entry);
// the forced oscillator's f names t, and SROSA refuses it with a message
// that points to SROSN.
TEST(ExampleModel, SrosaTakesTheAutonomousModelsAndRefusesATimeDependentOne) {
    const auto tol = host::Tolerances::componentwise({1e-10}, {1e-6});
    for (const char* file : {"pollution.toml", "predator_prey.toml"}) {
        const Model m = models::load_model(example_model(file));
        ASSERT_TRUE(m.autonomous) << file;
        EXPECT_TRUE(m.problem().time_independent) << file;
        const problems::Entry e = models::make_entry(m, {});
        EXPECT_TRUE(e.problem.time_independent) << file;
        const Solution s = solve(host::Method::srosa, e.problem, e.y0, e.t0, e.t0 + 1.0, tol);
        EXPECT_TRUE(s.result.ok()) << file << ": " << s.result.message;
    }
    const Model forced = models::load_model(example_model("forced_oscillator.toml"));
    ASSERT_FALSE(forced.autonomous);
    const problems::Entry e = models::make_entry(forced, {});
    EXPECT_FALSE(e.problem.time_independent);
    try {
        host::Integrator it(host::Method::srosa, host::linked_exports(), e.problem, e.y0, e.t0);
        FAIL() << "SROSA took the forced oscillator, whose f depends on t";
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("SROSA passes no time"), std::string::npos) << message;
        EXPECT_NE(message.find("SROSN"), std::string::npos) << message;
    }
    // The same problem with SROSN runs.
    EXPECT_TRUE(solve(host::Method::srosn, e.problem, e.y0, e.t0, e.t0 + 1.0, tol).result.ok());
}

} // namespace
} // namespace kestrel::test
