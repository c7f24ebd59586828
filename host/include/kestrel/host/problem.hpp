// A problem dy/dt = f(t, y) as the host kit takes it: the size, f and,
// optionally, its derivatives. Callbacks refuse a point by throwing
// DomainError.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>

namespace kestrel::host {

// f(t, y) into dydt. To refuse a point (outside the domain of f), throw
// DomainError: the kit then makes the library reject the attempt and retry
// with a smaller step. Any other exception ends the run (Reason::callback_exception).
using Rhs = std::function<void(double t, std::span<const double> y, std::span<double> dydt)>;
// df/dy at (t, y) into J, n*n doubles, column-major: J[i + j*n] = df_i/dy_j.
using Jacobian = std::function<void(double t, std::span<const double> y, std::span<double> J)>;
// df/dt at (t, y) into ft.
using TimeDerivative = Rhs;

// f(y) and df/dy at y for a problem whose f does not depend on t.
using AutonomousRhs = std::function<void(std::span<const double> y, std::span<double> dydt)>;
using AutonomousJacobian = std::function<void(std::span<const double> y, std::span<double> J)>;

// The problem. A missing Jacobian is formed by forward differences, and so
// is a missing df/dt unless the problem is time-independent.
struct Problem {
    std::size_t n = 0;
    Rhs f;
    Jacobian jacobian;
    TimeDerivative time_derivative;
    // f and the Jacobian do not depend on t, so df/dt is zero (and never
    // formed by differences). Only such a problem may be integrated with
    // SROSA, whose callbacks receive no time: the kit refuses any other.
    // autonomous() sets it; set it by hand only for an f that ignores t.
    bool time_independent = false;

    // A time-independent problem from f(y) and, optionally, df/dy at y.
    static Problem autonomous(std::size_t n, AutonomousRhs f, AutonomousJacobian jacobian = {}) {
        Problem p;
        p.n = n;
        p.f = [f = std::move(f)](double, std::span<const double> y, std::span<double> dydt) {
            f(y, dydt);
        };
        if (jacobian) {
            p.jacobian = [j = std::move(jacobian)](double, std::span<const double> y,
                                                   std::span<double> J) { j(y, J); };
        }
        p.time_independent = true;
        return p;
    }
};

// The exception a callback may throw to refuse a point; the only one the kit
// answers by retrying.
class DomainError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

} // namespace kestrel::host
