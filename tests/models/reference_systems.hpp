// The three example models of examples/models written in C++, to check the
// model files against: f, df/dy and df/dt, each with the sum of the
// magnitudes of the terms it adds up (the scale of its rounding error).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace kestrel::test::systems {

// Verwer's air pollution model (POLLU), as a table of 25 mass-action
// reactions of 20 species (counted from 0 in the Test Set's order: NO2, NO,
// O3P, O3, HO2, OH, HCHO, CO, ALD, MEO2, C2O3, CO2, PAN, CH3O, HNO3, O1D,
// SO2, SO4, NO3, N2O5).
struct Pollution {
    static constexpr std::size_t n = 20;
    struct Reaction {
        double k;
        int a, b;                    // reactants, b = -1 for a first-order reaction
        std::array<int, 3> products; // -1 where there are fewer
    };
    static constexpr std::array<Reaction, 25> reactions{{
        {0.35e0, 0, -1, {1, 2, -1}},      {0.266e2, 1, 3, {0, -1, -1}},
        {0.123e5, 4, 1, {0, 5, -1}},      {0.86e-3, 6, -1, {4, 4, 7}},
        {0.82e-3, 6, -1, {7, -1, -1}},    {0.15e5, 6, 5, {4, 7, -1}},
        {0.13e-3, 8, -1, {9, 4, 7}},      {0.24e5, 8, 5, {10, -1, -1}},
        {0.165e5, 10, 1, {0, 9, 11}},     {0.9e4, 10, 0, {12, -1, -1}},
        {0.22e-1, 12, -1, {10, 0, -1}},   {0.12e5, 9, 1, {13, 0, -1}},
        {0.188e1, 13, -1, {6, 4, -1}},    {0.163e5, 0, 5, {14, -1, -1}},
        {0.48e7, 2, -1, {3, -1, -1}},     {0.35e-3, 3, -1, {15, -1, -1}},
        {0.175e-1, 3, -1, {2, -1, -1}},   {0.1e9, 15, -1, {5, 5, -1}},
        {0.444e12, 15, -1, {2, -1, -1}},  {0.124e4, 16, 5, {17, 4, -1}},
        {0.21e1, 18, -1, {1, -1, -1}},    {0.578e1, 18, -1, {0, 2, -1}},
        {0.474e-1, 0, 3, {18, -1, -1}},   {0.178e4, 18, 0, {19, -1, -1}},
        {0.312e1, 19, -1, {18, 0, -1}},
    }};
    static constexpr std::array<double, n> y0 = {0.0, 0.2, 0.0, 0.04, 0.0, 0.0, 0.1, 0.3, 0.01, 0.0,
                                                 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.007, 0.0, 0.0, 0.0};

    static double rate(const Reaction& r, std::span<const double> y) {
        return r.b < 0 ? r.k * y[r.a] : r.k * y[r.a] * y[r.b];
    }
    // Adds c * v to out[i] and |c * v| to scale[i] for each species i that the
    // reaction consumes (c = -1) or produces (c = +1 per product).
    template <class Add>
    static void stoichiometry(const Reaction& r, Add add) {
        add(r.a, -1.0);
        if (r.b >= 0) add(r.b, -1.0);
        for (const int p : r.products) {
            if (p >= 0) add(p, 1.0);
        }
    }
    static void f(std::span<const double> y, std::span<double> out, std::span<double> scale) {
        std::fill(out.begin(), out.end(), 0.0);
        std::fill(scale.begin(), scale.end(), 0.0);
        for (const Reaction& r : reactions) {
            const double v = rate(r, y);
            stoichiometry(r, [&](int i, double c) {
                out[i] += c * v;
                scale[i] += std::fabs(v);
            });
        }
    }
    // Column-major, with the same scale per entry.
    static void jacobian(std::span<const double> y, std::span<double> J, std::span<double> scale) {
        std::fill(J.begin(), J.end(), 0.0);
        std::fill(scale.begin(), scale.end(), 0.0);
        for (const Reaction& r : reactions) {
            // d(rate)/dy_a and d(rate)/dy_b
            const double da = r.b < 0 ? r.k : r.k * y[r.b];
            const double db = r.b < 0 ? 0.0 : r.k * y[r.a];
            stoichiometry(r, [&](int i, double c) {
                J[i + n * r.a] += c * da;
                scale[i + n * r.a] += std::fabs(da);
                if (r.b >= 0) {
                    J[i + n * r.b] += c * db;
                    scale[i + n * r.b] += std::fabs(db);
                }
            });
        }
    }
};

// Rosenzweig and MacArthur's predator and prey.
struct PredatorPrey {
    static constexpr std::size_t n = 2;
    // growth, capacity, attack, handling, efficiency, mortality
    std::array<double, 6> p = {1.0, 3.0, 1.0, 1.0, 0.5, 0.2};
    void f(std::span<const double> y, std::span<double> out, std::span<double> scale) const {
        const double prey = y[0], predator = y[1];
        const double uptake = p[2] * prey / (1.0 + p[2] * p[3] * prey);
        const double births = p[0] * prey * (1.0 - prey / p[1]);
        out[0] = births - uptake * predator;
        out[1] = p[4] * uptake * predator - p[5] * predator;
        scale[0] = std::fabs(p[0] * prey) + std::fabs(p[0] * prey * prey / p[1]) +
                   std::fabs(uptake * predator);
        scale[1] = std::fabs(p[4] * uptake * predator) + std::fabs(p[5] * predator);
    }
};

// The forced damped oscillator, and its closed-form solution.
struct ForcedOscillator {
    static constexpr std::size_t n = 2;
    double omega0 = 1.0, zeta = 0.05, force = 1.0, omega = 1.2;
    void f(double t, std::span<const double> y, std::span<double> out, std::span<double> scale) const {
        out[0] = y[1];
        out[1] = force * std::cos(omega * t) - 2.0 * zeta * omega0 * y[1] - omega0 * omega0 * y[0];
        scale[0] = std::fabs(y[1]);
        scale[1] = std::fabs(force) + std::fabs(2.0 * zeta * omega0 * y[1]) +
                   std::fabs(omega0 * omega0 * y[0]);
    }
    void jacobian(std::span<double> J) const {
        J[0] = 0.0, J[1] = -omega0 * omega0, J[2] = 1.0, J[3] = -2.0 * zeta * omega0;
    }
    void time_derivative(double t, std::span<double> ft) const {
        ft[0] = 0.0;
        ft[1] = -force * omega * std::sin(omega * t);
    }
    // x and v at t from x(0) = x0, v(0) = v0 (underdamped, zeta < 1).
    std::array<double, 2> exact(double t, double x0, double v0) const {
        const double d = std::pow(omega0 * omega0 - omega * omega, 2) + std::pow(2.0 * zeta * omega0 * omega, 2);
        const double a = force * (omega0 * omega0 - omega * omega) / d;
        const double b = force * 2.0 * zeta * omega0 * omega / d;
        const double wd = omega0 * std::sqrt(1.0 - zeta * zeta);
        const double c1 = x0 - a;
        const double c2 = (v0 - b * omega + zeta * omega0 * c1) / wd;
        const double decay = std::exp(-zeta * omega0 * t);
        const double h = c1 * std::cos(wd * t) + c2 * std::sin(wd * t);
        const double dh = -c1 * wd * std::sin(wd * t) + c2 * wd * std::cos(wd * t);
        return {decay * h + a * std::cos(omega * t) + b * std::sin(omega * t),
                decay * (dh - zeta * omega0 * h) - a * omega * std::sin(omega * t) +
                    b * omega * std::cos(omega * t)};
    }
};

} // namespace kestrel::test::systems
