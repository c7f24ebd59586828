"""Kestrel's methods as scipy.integrate.OdeSolver classes, for SciPy's own
solve_ivp with its events and dense output:

    scipy.integrate.solve_ivp(fun, t_span, y0, method=kestrel.scipy.SROSA)

Each step is one kestrel_step towards t_bound (never past it). The dense
output of a step is the kit's interpolant of that step, a polynomial of
degree four in t, kept as its values at five points of the step (exact at
both ends) and evaluated in barycentric form: it agrees with the kit's own
dense output to rounding.
"""

import warnings

import numpy as np
from scipy.integrate import DenseOutput, OdeSolver

from . import _blas, _capi, _compiled
from ._integrator import Integrator
from ._ivp import validate_steps, validate_tolerances

__all__ = ["SROSA", "SROSN", "SENGL"]

_NODES = np.linspace(0.0, 1.0, 5)
_WEIGHTS = np.array([1.0, -4.0, 6.0, -4.0, 1.0])  # barycentric weights of five equispaced nodes


class StepInterpolant(DenseOutput):
    """One step's dense output: the quartic through its five samples."""

    def __init__(self, t_old, t, samples):
        super().__init__(t_old, t)
        self.h = t - t_old
        self.samples = samples  # n x 5, at t_old + h * _NODES

    def _call_impl(self, t):
        theta = (np.atleast_1d(t) - self.t_old) / self.h
        d = theta[:, None] - _NODES[None, :]
        exact = d == 0.0
        with np.errstate(divide="ignore", invalid="ignore"):
            c = _WEIGHTS / d
            c /= c.sum(axis=1, keepdims=True)
        rows = exact.any(axis=1)
        c[rows] = exact[rows]
        y = self.samples @ c.T
        return y[:, 0] if np.ndim(t) == 0 else y


class _KestrelSolver(OdeSolver):
    kestrel_method = None

    def __init__(self, fun, t0, y0, t_bound, vectorized=False, rtol=1e-3, atol=1e-6, jac=None, dfdt=None,
                 first_step=None, max_step=np.inf, min_step=0.0, blas_threads="auto", **extraneous):
        if extraneous:
            warnings.warn("The following arguments have no effect for a chosen solver: "
                          f"{', '.join(f'`{x}`' for x in extraneous)}.", stacklevel=2)
        compiled = _compiled.compiled(fun, ("rhs", "autonomous_rhs"), "fun") is not None
        super().__init__(fun if not compiled else (lambda t, y: None), t0, y0, t_bound, vectorized,
                         support_complex=False)
        self.rtol, self.atol = validate_tolerances(rtol, atol, self.n)
        first_step, max_step, min_step = validate_steps(first_step, max_step, min_step, t0, t_bound)
        if self.kestrel_method == "SENGL":
            jac = dfdt = None
        self._blas_threads = blas_threads
        _blas.check_choice(blas_threads)
        self._integrator = None
        if self.n == 0:
            return
        self._integrator = Integrator(self.kestrel_method, fun if compiled else self.fun_single, t0, self.y,
                                      jac=jac, dfdt=dfdt)
        it = self._integrator
        it.set_tolerances(self.atol, self.rtol)
        if first_step is not None:
            it.set_initial_step(first_step)
        it.set_step_bounds(min_step, max_step)
        it.set_max_steps(2**63 - 1)
        self.njev = 0
        self.nlu = 0

    def _step_impl(self):
        it = self._integrator
        with _blas.threads_for_run(self.n, self._blas_threads):
            ok = it.step(self.t_bound)
        stats = it.statistics()
        self.nfev = int(stats.rhs_evaluations)
        self.njev = int(stats.jacobian_evaluations)
        self.nlu = int(stats.matrix_inversions)
        if not ok:
            reason, _, message = it.stop()
            if reason == _capi.STOP_REFUSED and it.guard.refusal:
                message = f"{message} (last refusal: {it.guard.refusal})"
            return False, message
        self.t, self.y, _ = it.state()
        return True, None

    def _dense_output_impl(self):
        it = self._integrator
        t0, t1 = it.step_interval()
        samples = np.empty((5, self.n))
        for j, theta in enumerate(_NODES):
            it.dense(t1 if j == 4 else t0 + theta * (t1 - t0), samples[j])
        return StepInterpolant(t0, t1, samples.T.copy())


class SROSA(_KestrelSolver):
    """Kestrel's SROSA: stiff, autonomous (fun and jac receive t = nan and must
    not depend on it); four-stage order-4 Rosenbrock with step doubling."""
    kestrel_method = "SROSA"


class SROSN(_KestrelSolver):
    """Kestrel's SROSN: stiff, non-autonomous (df/dt by forward differences,
    or the option dfdt); four-stage order-4 Rosenbrock with step doubling."""
    kestrel_method = "SROSN"


class SENGL(_KestrelSolver):
    """Kestrel's SENGL: explicit, England's 4(5) Runge-Kutta pair."""
    kestrel_method = "SENGL"
