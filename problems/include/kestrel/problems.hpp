// The catalogue of standard test problems, shared by the kestrel command, the
// tests and the benchmarks. Each entry carries f, its analytic Jacobian and
// df/dt, the initial values, the end time and, where one is published, the
// reference solution at the end time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/host/problem.hpp"

namespace kestrel::problems {

struct Parameters {
    std::size_t n = 0;         // system size for the scalable problems (0: their default)
    double eccentricity = 0.5; // for the two-body problem
};

struct Entry {
    std::string name;
    std::string description;
    bool stiff = false;
    bool autonomous = true; // f does not depend on t (SROSA serves it)
    double t0 = 0.0;
    double t_end = 0.0;
    std::vector<double> y0;
    host::Problem problem; // f, Jacobian, df/dt
    std::optional<std::vector<double>> reference; // the solution at t_end
    std::string reference_source;
    // Absolute tolerance relative to the relative one, for the components'
    // smallest meaningful size (the test set runs use atol = atol_scale * rtol).
    double atol_scale = 1.0;
    double h0 = 0.0;         // a suitable first step, 0 for the kit's estimate
    bool log_time = false;   // plot against log10 t
    bool log_values = false; // plot log10 of the components
};

// Names in catalogue order.
std::vector<std::string> names();

// The entry called `name`; throws std::invalid_argument for an unknown name
// or unsuitable parameters.
Entry make(const std::string& name, const Parameters& parameters = {});

// Significant correct digits of y against the reference: -log10 of the
// largest relative error over the components whose reference is not zero
// (absolute error where it is).
double significant_digits(const std::vector<double>& y, const std::vector<double>& reference);

} // namespace kestrel::problems
