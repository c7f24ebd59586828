// What the command's plots show, decided before anything is drawn: the view
// of each catalogue problem, panels by scale, phase planes and colour maps.
#include <gtest/gtest.h>

#include <cmath>

#include "plot_views.hpp"

namespace {

using namespace kestrel::cli;

// A trajectory of `rows` times on [0, 1] whose component i is f(i, t).
template <class F>
Trajectory made(std::size_t n, std::size_t rows, F f) {
    Trajectory tr;
    tr.n = n;
    std::vector<double> y(n);
    for (std::size_t k = 0; k < rows; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(rows - 1);
        for (std::size_t i = 0; i < n; ++i) y[i] = f(i, t);
        tr.add(t, y.data());
    }
    return tr;
}

std::vector<std::string> labels(const Panel& p) {
    std::vector<std::string> names;
    for (const Series& s : p.series) names.push_back(s.label.empty() ? p.y_label : s.label);
    return names;
}

TEST(CliPlots, ComponentsOfVeryDifferentSizeGetPanelsOfTheirOwn) {
    // vdpol: y1 within +-2, y2 with spikes of 1.3e6.
    const Trajectory tr = made(2, 201, [](std::size_t i, double t) {
        return i == 0 ? 2.0 * std::cos(6.0 * t) : (std::fabs(t - 0.5) < 0.01 ? 1.3e6 : -0.7);
    });
    const Figure f = solution_figure(kestrel::problems::make("vdpol"), "SROSA", tr, {});
    ASSERT_EQ(f.panels.size(), 2u);
    EXPECT_EQ(labels(f.panels[0]), std::vector<std::string>{"y1"});
    EXPECT_EQ(labels(f.panels[1]), std::vector<std::string>{"y2"});
    EXPECT_FALSE(f.panels[0].log_x);
    EXPECT_EQ(f.title, "vdpol, SROSA");

    // Similar sizes share a panel; a component a thousand times smaller,
    // and one that never moves from a far level, do not.
    const Trajectory mixed = made(4, 101, [](std::size_t i, double t) {
        const double v[] = {t, 0.8 * t * t, 1e-3 * std::sin(t), 50.0};
        return v[i];
    });
    const Figure g = solution_figure(kestrel::problems::make("prothero"), "SROSN", mixed,
                                     PlotChoice{{0, 1, 2, 3}, {}});
    ASSERT_EQ(g.panels.size(), 3u);
    EXPECT_EQ(labels(g.panels[0]), (std::vector<std::string>{"y1", "y2"}));
    EXPECT_EQ(labels(g.panels[1]), std::vector<std::string>{"y3"});
    EXPECT_EQ(labels(g.panels[2]), std::vector<std::string>{"y4"});
    // A component keeps its colour whichever panel it is in.
    EXPECT_EQ(g.panels[1].series[0].colour, 2);
}

TEST(CliPlots, EachCatalogueProblemHasItsView) {
    const auto entry = [](const char* name) { return kestrel::problems::make(name); };
    const auto smooth = [](std::size_t n) {
        return made(n, 50,
                    [](std::size_t i, double t) { return 1.0 + 0.1 * static_cast<double>(i) + t; });
    };
    // Orbits in their plane, to scale, from a marked start.
    for (const char* name : {"arenstorf", "twobody"}) {
        const Figure f = solution_figure(entry(name), "SENGL", smooth(4), {});
        ASSERT_EQ(f.panels.size(), 1u) << name;
        EXPECT_TRUE(f.panels[0].equal_aspect) << name;
        EXPECT_TRUE(f.panels[0].mark_start) << name;
        EXPECT_EQ(f.panels[0].x_label, "y1");
        EXPECT_EQ(f.panels[0].y_label, "y2");
        EXPECT_TRUE(draws_phase_plane(entry(name), {}));
    }
    const Figure lorenz = solution_figure(entry("lorenz"), "SENGL", smooth(3), {});
    ASSERT_EQ(lorenz.panels.size(), 1u);
    EXPECT_EQ(lorenz.panels[0].y_label, "y3");
    EXPECT_FALSE(lorenz.panels[0].equal_aspect);

    // rober and orego: one panel, log scaled; rober and hires on log t.
    const Figure rober = solution_figure(entry("rober"), "SROSA", smooth(3), {});
    ASSERT_EQ(rober.panels.size(), 1u);
    EXPECT_TRUE(rober.panels[0].log_x && rober.panels[0].log_y);
    EXPECT_EQ(rober.panels[0].series.size(), 3u);
    EXPECT_TRUE(solution_figure(entry("orego"), "SROSA", smooth(3), {}).panels[0].log_y);
    const Figure hires = solution_figure(entry("hires"), "SROSA", smooth(8), {});
    ASSERT_FALSE(hires.panels.empty());
    EXPECT_TRUE(hires.panels[0].log_x);
    EXPECT_FALSE(hires.panels[0].log_y);
    EXPECT_FALSE(draws_phase_plane(entry("hires"), {}));

    // bruss: u and v over (t, x) on the grid x_i = i / (N + 1).
    const std::size_t n = 20, points = n / 2;
    const Trajectory bruss = made(n, 30, [](std::size_t i, double t) {
        return i % 2 == 0 ? 1.0 + t * static_cast<double>(i) : 3.0 - t;
    });
    const Figure map = solution_figure(entry("bruss"), "SROSA", bruss, {});
    EXPECT_TRUE(map.panels.empty());
    ASSERT_EQ(map.maps.size(), 2u);
    EXPECT_EQ(map.title, "bruss, SROSA, n = 20");
    for (const ColourMap& m : map.maps) {
        ASSERT_EQ(m.y.size(), points);
        EXPECT_DOUBLE_EQ(m.y.front(), 1.0 / 11.0);
        EXPECT_EQ(m.x.front(), 0.0);
        EXPECT_EQ(m.x.back(), 1.0);
        ASSERT_EQ(m.z.size(), m.x.size() * points);
    }
    // Resampled linearly in t: at the last time, u_i = 1 + 2(i-1)... exactly
    // the last row (within rounding of the interpolation weights).
    const ColourMap& u = map.maps[0];
    for (std::size_t i = 0; i < points; ++i) {
        EXPECT_NEAR(u.z[(u.x.size() - 1) * points + i], 1.0 + 2.0 * static_cast<double>(i), 1e-12);
        EXPECT_NEAR(map.maps[1].z[i], 3.0, 1e-12) << "v at t = 0";
    }
    // Chosen components instead of the map, and a chosen phase plane.
    const Figure chosen = solution_figure(entry("bruss"), "SROSA", bruss, PlotChoice{{0, 2}, {}});
    EXPECT_TRUE(chosen.maps.empty());
    EXPECT_FALSE(chosen.panels.empty());
    const Figure phase =
        solution_figure(entry("vdpol"), "SROSA", smooth(2), PlotChoice{{}, {{1, 0}}});
    ASSERT_EQ(phase.panels.size(), 1u);
    EXPECT_EQ(phase.panels[0].x_label, "y2");
    EXPECT_EQ(phase.panels[0].y_label, "y1");
    EXPECT_TRUE(draws_phase_plane(entry("vdpol"), PlotChoice{{}, {{1, 0}}}));
}

// A user's model is drawn against t and labelled with its variables' names,
// whatever the model is called: one named "lorenz" or "bruss" gets neither
// the catalogue's phase plane nor its colour maps, whose components it need
// not have.
TEST(CliPlots, AModelIsDrawnWithItsNamesWhateverItIsCalled) {
    const Trajectory tr =
        made(2, 50, [](std::size_t i, double t) { return i == 0 ? 1.0 + t : 2.0 - t; });
    for (const char* name : {"lorenz", "bruss", "twobody", "arenstorf", "hires", "rober"}) {
        kestrel::problems::Entry e;
        e.name = name;
        const Subject model(e, {"prey", "predator"});
        const Figure f = solution_figure(model, "SENGL", tr, {});
        EXPECT_TRUE(f.maps.empty()) << name;
        ASSERT_EQ(f.panels.size(), 1u) << name;
        EXPECT_EQ(labels(f.panels[0]), (std::vector<std::string>{"prey", "predator"})) << name;
        EXPECT_FALSE(f.panels[0].log_x || f.panels[0].log_y || f.panels[0].equal_aspect) << name;
        EXPECT_FALSE(draws_phase_plane(model, {})) << name;
        EXPECT_EQ(f.title, std::string(name) + ", SENGL");
    }
    kestrel::problems::Entry e;
    e.name = "predator_prey";
    const Subject model(e, {"prey", "predator"});
    const Figure phase = solution_figure(model, "SENGL", tr, PlotChoice{{}, {{1, 0}}});
    ASSERT_EQ(phase.panels.size(), 1u);
    EXPECT_EQ(phase.panels[0].x_label, "predator");
    EXPECT_EQ(phase.panels[0].y_label, "prey");
    // A component in a panel of its own is named on its axis.
    const Trajectory apart =
        made(2, 50, [](std::size_t i, double t) { return i == 0 ? 1.0 + t : 1e-4 * t; });
    const Figure panels = solution_figure(model, "SENGL", apart, {});
    ASSERT_EQ(panels.panels.size(), 2u);
    EXPECT_EQ(panels.panels[1].y_label, "predator");
    EXPECT_TRUE(panels.panels[1].series.front().label.empty()) << "the axis names it";
}

TEST(CliPlots, WorkPrecisionDiagramHasOneLinePerProblemAndMethod) {
    const Figure f = work_precision_figure(
        {{"rober", 0.01, 3.0}, {"hires", 0.02, 2.5}, {"rober", 0.1, 6.0}, {"hires", 0.3, 5.0}});
    ASSERT_EQ(f.panels.size(), 1u);
    const Panel& p = f.panels[0];
    EXPECT_TRUE(p.log_x);
    EXPECT_FALSE(p.log_y);
    EXPECT_TRUE(p.markers);
    ASSERT_EQ(p.series.size(), 2u);
    EXPECT_EQ(p.series[0].label, "rober");
    EXPECT_EQ(p.series[0].x, (std::vector<double>{0.01, 0.1}));
    EXPECT_EQ(p.series[0].y, (std::vector<double>{3.0, 6.0}));
}

} // namespace
