// The first step of an integration when the user gives none.
#pragma once

#include <span>

#include "kestrel/host/integrator.hpp"

namespace kestrel::host::detail {

// A step from (t, y) towards t_end, signed for that direction, from two f
// evaluations (counted in stats.setup_rhs_evaluations); at most |t_end - t|
// and |hmax| in magnitude; f is evaluated only inside [t, t_end]. A refused
// point gives a small step; other exceptions from f propagate.
double estimate_initial_step(const Problem& problem, std::span<const double> y, double t,
                             double t_end, const Tolerances& tol, double hmax, Statistics& stats);

} // namespace kestrel::host::detail
