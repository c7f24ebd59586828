// Compiled models as plug-ins: the C and Fortran examples against the model
// files of the same systems, and the loader's refusals of defective
// descriptors (test plug-ins built from models/bad_plugin.c).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestrel/model.h"
#include "kestrel/models/model.hpp"
#include "kestrel/models/overrides.hpp"
#include "models/model_support.hpp"

namespace kestrel::test {
namespace {

using models::Model;
using models::ModelError;

constexpr double eps = std::numeric_limits<double>::epsilon();

// A plug-in and the model file of the same system: the same names,
// defaults and span, f and df/dy within a few ulps at sample points, and the
// same integration to within the tolerance.
void expect_same_model(const Model& plugin, const Model& file) {
    EXPECT_EQ(plugin.origin, models::Origin::plugin);
    EXPECT_EQ(plugin.variables, file.variables);
    EXPECT_EQ(plugin.initial, file.initial);
    ASSERT_EQ(plugin.parameters.size(), file.parameters.size());
    for (std::size_t k = 0; k < file.parameters.size(); ++k) {
        EXPECT_EQ(plugin.parameters[k].name, file.parameters[k].name);
        EXPECT_EQ(plugin.parameters[k].value, file.parameters[k].value);
    }
    EXPECT_EQ(plugin.t0, file.t0);
    EXPECT_EQ(plugin.t_end, file.t_end);
    EXPECT_EQ(plugin.autonomous, file.autonomous);

    // A parameter changed by name reaches both.
    models::Overrides o;
    o.parameters = {{file.parameters.back().name, file.parameters.back().value * 1.25}};
    const problems::Entry a = models::make_entry(plugin, o);
    const problems::Entry b = models::make_entry(file, o);
    EXPECT_EQ(a.problem.time_independent, file.autonomous) << "SROSA takes it as the file";
    EXPECT_EQ(b.problem.time_independent, file.autonomous);
    const std::size_t n = file.size();
    std::vector<double> fa(n), fb(n), Ja(n * n), Jb(n * n);
    const double points[][2] = {{1.0, 0.5}, {0.3, 2.0}, {-0.7, 1.1}};
    double t = 0.0;
    for (const auto& y : points) {
        const std::vector<double> state(y, y + 2);
        a.problem.f(t, state, fa);
        b.problem.f(t, state, fb);
        for (std::size_t i = 0; i < n; ++i) {
            // Sums of three or four terms of size up to ~3 evaluated in
            // different orders and, for the Fortran cos, another library.
            EXPECT_NEAR(fa[i], fb[i], 64 * eps * 4.0) << "f component " << i;
        }
        if (a.problem.jacobian && b.problem.jacobian) {
            a.problem.jacobian(t, state, Ja);
            b.problem.jacobian(t, state, Jb);
            for (std::size_t i = 0; i < n * n; ++i) EXPECT_NEAR(Ja[i], Jb[i], 64 * eps * 4.0) << "J " << i;
        }
        t += 1.7;
    }
    const double rtol = 1e-9, atol = 1e-12;
    const auto tol = host::Tolerances::componentwise({atol}, {rtol});
    const double t_end = file.t0 + 0.25 * (file.t_end - file.t0);
    const Solution sa = solve(host::Method::sengl, a.problem, a.y0, a.t0, t_end, tol);
    const Solution sb = solve(host::Method::sengl, b.problem, b.y0, b.t0, t_end, tol);
    ASSERT_TRUE(sa.result.ok()) << sa.result.message;
    ASSERT_TRUE(sb.result.ok()) << sb.result.message;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LE(std::fabs(sa.y[i] - sb.y[i]), atol + rtol * std::fabs(sb.y[i])) << "component " << i;
    }
}

TEST(Plugin, CExampleIsThePredatorPreyModel) {
    const Model plugin = models::load_model(test::plugin("kestrel_plugin_predator_prey"));
    EXPECT_EQ(plugin.name, "predator_prey");
    EXPECT_TRUE(plugin.has_jacobian);
    EXPECT_FALSE(plugin.has_time_derivative);
    expect_same_model(plugin, models::load_model(example_model("predator_prey.toml")));
}

TEST(Plugin, FortranExampleIsTheForcedOscillatorModel) {
#if KESTREL_HAVE_FORTRAN
    const Model plugin = models::load_model(test::plugin("kestrel_plugin_forced_oscillator"));
    EXPECT_EQ(plugin.name, "forced_oscillator");
    EXPECT_EQ(plugin.description, "Forced damped oscillator (Fortran plug-in)");
    EXPECT_TRUE(plugin.has_time_derivative);
    const Model file = models::load_model(example_model("forced_oscillator.toml"));
    expect_same_model(plugin, file);
    // SROSN through the plug-in's df/dy and df/dt, to the file's reference.
    const auto tol = host::Tolerances::componentwise({1e-12}, {1e-9});
    const Solution s = solve(host::Method::srosn, plugin.problem(), plugin.initial, plugin.t0,
                             plugin.t_end, tol);
    ASSERT_TRUE(s.result.ok());
    EXPECT_EQ(s.statistics.fd_rhs_evaluations, 0);
    EXPECT_NEAR(s.y[0], (*file.reference)[0], 1e-6);
    EXPECT_NEAR(s.y[1], (*file.reference)[1], 1e-6);
#else
    GTEST_SKIP() << "no Fortran compiler was found when this build was configured";
#endif
}

// A sound plug-in whose f refuses states with a negative component: the
// refusal reaches the kit as a DomainError naming the plug-in, and an
// integration recovers from it by taking smaller steps.
TEST(Plugin, RefusedPointBecomesADomainError) {
    const Model m = models::load_model(test::plugin("kestrel_plugin_bad_none"));
    EXPECT_EQ(m.variables, (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(m.has_jacobian);
    const host::Problem p = m.problem();
    std::vector<double> out(2);
    EXPECT_THROW(p.f(0.0, std::vector<double>{-1.0, 0.0}, out), host::DomainError);
    p.f(0.0, std::vector<double>{2.0, 0.0}, out);
    EXPECT_EQ(out, (std::vector<double>{-1.0, 1.0}));
    // x' = -k x, k = 0.5: x(4) = exp(-2).
    const Solution s = solve(host::Method::sengl, p, m.initial, 0.0, 4.0,
                             host::Tolerances::componentwise({1e-12}, {1e-10}));
    ASSERT_TRUE(s.result.ok()) << s.result.message;
    EXPECT_NEAR(s.y[0], std::exp(-2.0), 1e-8);
}

struct BadPlugin {
    const char* defect;
    const char* expected; // part of the message
};

std::ostream& operator<<(std::ostream& os, const BadPlugin& b) { return os << b.defect; }

class RefusedPlugin : public ::testing::TestWithParam<BadPlugin> {};

TEST_P(RefusedPlugin, LoaderNamesTheDefect) {
    const BadPlugin& b = GetParam();
    const std::string file = test::plugin(std::string("kestrel_plugin_bad_") + b.defect);
    try {
        models::load_model(file);
        FAIL() << "loaded";
    } catch (const ModelError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find(b.expected), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Defects, RefusedPlugin,
    ::testing::Values(
        BadPlugin{"no_symbol", "has no symbol 'kestrel_model'"},
        BadPlugin{"version", "the descriptor has version 2; this program reads version 1"},
        BadPlugin{"size", "smaller than the"},
        BadPlugin{"n_zero", "declares n = 0"},
        BadPlugin{"n_above_names", "declares n = 3 but names only 2 variables"},
        BadPlugin{"n_below_names", "declares n = 1 but names more variables"},
        BadPlugin{"no_rhs", "has no right-hand side f"},
        BadPlugin{"time_span", "time span is not a finite interval"},
        BadPlugin{"null_descriptor", "returned no descriptor"},
        BadPlugin{"bad_name", "variable name '2y' is not a name"}),
    [](const auto& info) { return std::string(info.param.defect); });

TEST(Plugin, FileThatIsNoLibrary) {
    // A model file given where a plug-in is expected fails as a library.
    EXPECT_THROW(models::load_plugin(example_model("predator_prey.toml")), ModelError);
    try {
        models::load_plugin("no/such/libmodel.so");
        FAIL();
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot load 'no/such/libmodel.so'"), std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace kestrel::test
