"""kestrel.scipy.SROSA, SROSN and SENGL under SciPy's own solve_ivp, with
SciPy's events and dense output, and as OdeSolver objects."""

import math

import numpy as np
import pytest
import scipy.integrate
from scipy.integrate import solve_ivp

import kestrel
import kestrel.scipy
from kestrel import problems

import nonstiff

SOLVERS = [kestrel.scipy.SROSA, kestrel.scipy.SROSN, kestrel.scipy.SENGL]
TIGHT = dict(rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize("solver", SOLVERS)
def test_same_steps_as_kestrel_solve_ivp(solver):
    """One kestrel_step per OdeSolver step: SciPy's loop and the kit's own
    take the very same steps."""
    ours = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 5.0), [0.0, 1.0], method=solver.kestrel_method,
                             rtol=1e-6, atol=1e-9)
    theirs = solve_ivp(nonstiff.oscillator, (0.0, 5.0), [0.0, 1.0], method=solver, rtol=1e-6, atol=1e-9)
    assert theirs.success
    np.testing.assert_array_equal(theirs.t, ours.t)
    np.testing.assert_array_equal(theirs.y, ours.y)
    assert theirs.nfev == ours.nfev and theirs.njev == ours.njev and theirs.nlu == ours.nlu


@pytest.mark.parametrize("solver", SOLVERS)
def test_scipy_events_and_dense_output(solver):
    """SciPy locates the events on the solver's dense output; closed forms
    as in test_events_and_sol (1e-8 at these tolerances)."""
    def zero(t, y):
        return y[0]
    zero.terminal = True
    zero.direction = -1
    r = solve_ivp(nonstiff.oscillator, (0.0, 10.0), [0.0, 1.0], method=solver, events=[zero, lambda t, y: y[1]],
                  dense_output=True, **TIGHT)
    assert r.status == 1
    np.testing.assert_allclose(r.t_events[0], [math.pi], atol=1e-8)
    np.testing.assert_allclose(r.t_events[1], [math.pi / 2], atol=1e-8)
    ts = np.linspace(0.0, math.pi, 50)
    np.testing.assert_allclose(r.sol(ts), [np.sin(ts), np.cos(ts)], atol=1e-8)


def test_step_interpolant_is_the_kits_dense_output():
    """A step's DenseOutput (the quartic kept as five samples) against the
    kit's own dense output inside the step: equal to rounding, 1e-14 of the
    state's size, and exact at both ends."""
    p = problems.get("hires")
    s = kestrel.scipy.SROSN(p.fun, 0.0, p.y0, 321.8122, jac=p.jac, rtol=1e-6, atol=1e-10)
    checked = 0
    for _ in range(40):
        s.step()
        d = s.dense_output()
        np.testing.assert_array_equal(d(s.t), s.y)
        np.testing.assert_array_equal(d(s.t_old), s._integrator.dense(s.t_old))
        for theta in (0.1, 0.33, 0.5, 0.9):
            t = s.t_old + theta * (s.t - s.t_old)
            np.testing.assert_allclose(d(t), s._integrator.dense(t), rtol=0, atol=1e-14 * np.abs(s.y).max())
            checked += 1
        assert d(np.array([s.t_old, s.t])).shape == (8, 2)
    assert checked == 160


def test_odesolver_interface():
    s = kestrel.scipy.SENGL(nonstiff.oscillator, 0.0, [0.0, 1.0], 1.0, **TIGHT)
    assert isinstance(s, scipy.integrate.OdeSolver)
    assert s.status == "running" and s.t_old is None and s.direction == 1 and s.n == 2
    while s.status == "running":
        t_before = s.t
        assert s.step() is None
        assert s.t_old == t_before and s.step_size == abs(s.t - s.t_old)
        assert s.t <= 1.0  # never past t_bound
    assert s.status == "finished" and s.t == 1.0
    assert s.y[0] == pytest.approx(math.sin(1.0), abs=1e-9)
    assert s.nfev > 0 and s.njev == 0 and s.nlu == 0


def test_failure_and_exceptions_under_scipy():
    class Boom(Exception):
        pass

    def fun(t, y):
        if t > 0.5:
            raise Boom("f broke")
        return -y
    with pytest.raises(Boom, match="f broke"):
        solve_ivp(fun, (0.0, 1.0), [1.0], method=kestrel.scipy.SROSN)

    def refusing(t, y):
        if t > 0.5:
            raise kestrel.DomainError("no further")
        return -y
    r = solve_ivp(refusing, (0.0, 1.0), [1.0], method=kestrel.scipy.SENGL)
    assert r.status == -1 and "no further" in r.message and r.t[-1] <= 0.5


def test_options_as_scipy_passes_them():
    with pytest.warns(UserWarning, match="no effect for a chosen solver: `lband`"):
        solve_ivp(lambda t, y: -y, (0.0, 1.0), [1.0], method=kestrel.scipy.SROSA, lband=1)
    r = solve_ivp(lambda t, y, k: -k * y, (0.0, 1.0), [1.0], method=kestrel.scipy.SROSN, args=(2.0,),
                  jac=lambda t, y, k: [[-k]], first_step=1e-3, max_step=0.1, **TIGHT)
    assert r.success and np.all(np.diff(r.t) <= 0.1 + 1e-15)
    assert r.y[0, -1] == pytest.approx(math.exp(-2.0), rel=1e-7)
    with pytest.raises(ValueError, match="`y0` is complex"):
        kestrel.scipy.SROSN(lambda t, y: -y, 0.0, [1j], 1.0)
    # kestrel.solve_ivp takes the classes too.
    assert kestrel.solve_ivp(lambda t, y: -y, (0, 1), [1.0], method=kestrel.scipy.SENGL).method == "SENGL"
