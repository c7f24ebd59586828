// Four-stage Rosenbrock scheme of order 4, gamma = 1: Y_i = y + sum a_ij k_j,
// (I - hJ) k_i = h f(t + c_i h, Y_i) + h^2 f_t, y_new = y + sum b_i k_i.
// Zero entries are omitted; each value is the double nearest to its fraction.
#pragma once

namespace kestrel::stiff::tableau {

inline constexpr double a21 = -1.0;
inline constexpr double a31 = 1.0 / 8.0, a32 = 3.0 / 8.0;
inline constexpr double a41 = 3.0 / 8.0, a42 = 19.0 / 24.0, a43 = -1.0 / 6.0;

inline constexpr double b1 = 13.0 / 6.0, b2 = 1.0 / 6.0, b3 = -2.0, b4 = 2.0 / 3.0;

// Nodes, the row sums of a: stage 2 lies one full step behind the start.
inline constexpr double c2 = -1.0, c3 = 1.0 / 2.0, c4 = 1.0;

// Step doubling: the error estimate sets one step of h against two steps of
// half_step * h.
inline constexpr double half_step = 1.0 / 2.0;

// Step-size control: a rejected attempt is retried with shrink * h, an
// accepted first attempt whose error lies below eps / growth_divisor proposes
// grow * h for the next call.
inline constexpr double shrink = 1.0 / 2.0, grow = 2.0, growth_divisor = 32.0;

} // namespace kestrel::stiff::tableau
