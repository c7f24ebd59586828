// What the plots of the command show: a solution as curves against t (in
// panels by scale), in a phase plane, or as a space-time colour map, and the
// work-precision diagram of a testset run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/problems.hpp"
#include "plot.hpp"

namespace kestrel::cli {

// The recorded solution: t[k] and the n values of row k at y[k * n].
struct Trajectory {
    std::size_t n = 0;
    std::vector<double> t, y;
    void add(double time, const double* values) {
        t.push_back(time);
        y.insert(y.end(), values, values + n);
    }
    double at(std::size_t row, std::size_t i) const { return y[row * n + i]; }
};

// What the user asked to see (0-based components); empty: the problem's own
// view.
struct PlotChoice {
    std::vector<std::size_t> components;
    std::optional<std::pair<std::size_t, std::size_t>> phase;
};

// What a solution figure is of: the problem's name and scale hints and its
// components' names. The catalogue's problems have views of their own,
// chosen by name; a user's model gets the general view whatever its name.
struct Subject {
    // A catalogue problem, whose components are y1, y2, ... (implicit: an
    // entry of the catalogue stands for itself).
    Subject(const problems::Entry& entry);
    // A user's model (a model file or plug-in), with one name per component.
    Subject(const problems::Entry& entry, std::vector<std::string> component_names);

    std::string name;
    std::vector<std::string> components; // empty: y1, y2, ...
    bool catalogue = true;
    bool log_time = false, log_values = false;
};

// The figure of a solution. Without a choice: the orbits (arenstorf,
// twobody) in their plane, lorenz in the (y1, y3) plane, bruss as colour
// maps of u and v over x and t, and every other problem or model against t
// (log t for rober and hires), in one panel per group of components of
// similar size (one log-scaled panel for rober and orego).
Figure solution_figure(const Subject& subject, const std::string& method,
                       const Trajectory& trajectory, const PlotChoice& choice);

// Whether the figure draws a curve in a phase plane, whose corners would show
// between the steps: such curves are filled in from the dense output.
bool draws_phase_plane(const Subject& subject, const PlotChoice& choice);

// One point of the work-precision diagram.
struct PrecisionPoint {
    std::string line; // "problem" or "problem (method)"
    double seconds;
    double scd;
};

// scd against the run time (log scale), one line per problem and method.
Figure work_precision_figure(const std::vector<PrecisionPoint>& points);

} // namespace kestrel::cli
