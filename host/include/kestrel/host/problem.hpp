// A problem dy/dt = f(t, y) as the host kit takes it: the size, f and,
// optionally, its derivatives. Callbacks refuse a point by throwing.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>

namespace kestrel::host {

// f(t, y) into dydt. To refuse a point (outside the domain of f), throw: the
// kit then makes the library reject the attempt and retry with a smaller step.
using Rhs = std::function<void(double t, std::span<const double> y, std::span<double> dydt)>;
// df/dy at (t, y) into J, n*n doubles, column-major: J[i + j*n] = df_i/dy_j.
using Jacobian = std::function<void(double t, std::span<const double> y, std::span<double> J)>;
// df/dt at (t, y) into ft.
using TimeDerivative = Rhs;

// The problem. With the autonomous method, f, the Jacobian must not depend
// on t (they receive the time at the start of the step). A missing Jacobian
// or df/dt is formed by forward differences.
struct Problem {
    std::size_t n = 0;
    Rhs f;
    Jacobian jacobian;
    TimeDerivative time_derivative;
};

// The exception a callback may throw to refuse a point.
class DomainError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

} // namespace kestrel::host
