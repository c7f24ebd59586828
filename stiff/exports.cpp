// SROSN and SROSA: check the size, unpack the arguments and run the shared
// step-doubling controller with the matching problem form.
#include "controller.hpp"
#include "kestrel.h"
#include "variants.hpp"
#include "work_layout.hpp"

namespace {

using kestrel::stiff::StepArguments;

// Sizes outside [1, KESTREL_STIFF_MAX_EQUATIONS] fail at once and touch
// nothing else: n*n would overflow the 32-bit element counts, and n < 1 has
// no meaning.
bool reject_size(const std::int32_t* n, std::int32_t* status) noexcept {
    if (kestrel::stiff::supported_size(*n)) {
        *status = kestrel::STATUS_OK;
        return false;
    }
    *status = kestrel::STATUS_FAILURE;
    return true;
}

// Checks the size, then runs the controller on the caller's arguments.
template <class Problem>
void step(const Problem& problem, const int32_t* n, const double* hmin, const double* hmax,
          const double* eps, const double* threshold, double* y, double* t, double* h,
          double* work, int32_t* status) {
    if (reject_size(n, status)) {
        return;
    }
    kestrel::stiff::step_doubling_control(
        problem, StepArguments{*n, *hmin, *hmax, *eps, *threshold, y, t, h, work, status});
}

} // namespace

extern "C" KESTREL_API void KESTREL_CALL SROSN(KestrelContext context, RhsCallback rhs,
                                               JacobianCallback jacobian,
                                               TimeDerivativeCallback time_derivative,
                                               const int32_t* n, const double* hmin,
                                               const double* hmax, const double* eps,
                                               const double* threshold, double* y, double* t,
                                               double* h, double* work, int32_t* status) {
    step(kestrel::stiff::NonAutonomous{context, rhs, jacobian, time_derivative, n}, n, hmin, hmax,
         eps, threshold, y, t, h, work, status);
}

extern "C" KESTREL_API void KESTREL_CALL SROSA(KestrelContext context, AutonomousRhsCallback rhs,
                                               AutonomousJacobianCallback jacobian,
                                               const int32_t* n, const double* hmin,
                                               const double* hmax, const double* eps,
                                               const double* threshold, double* y, double* t,
                                               double* h, double* work, int32_t* status) {
    step(kestrel::stiff::Autonomous{context, rhs, jacobian, n}, n, hmin, hmax, eps, threshold, y, t,
         h, work, status);
}
