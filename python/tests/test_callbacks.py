"""Callbacks cannot go wrong silently: an exception in any callback ends the
run and comes out of solve_ivp itself, with its own traceback; the
documented refusal is retried smaller; a wrong shape or type is a clear
error and a non-finite value a refusal (or, from an event, an error)."""

import math
import traceback

import numpy as np
import pytest

import kestrel

TIGHT = dict(rtol=1e-9, atol=1e-12)
# At TIGHT, y' = -k y over [0, 1] or [0, 2] ends within 4e-8 of exp(-k t)
# with the stiff methods (measured; step doubling controls the local error
# of the fourth-order result, accumulated over some 50 steps) and 6e-10 with
# SENGL; the checks allow 1e-7.
EXACT = 1e-7


class Boom(Exception):
    pass


def raising_after(calls, result, what):
    """A callback that returns result(t, y) for `calls` calls, then raises
    Boom; it records every call it gets."""
    log = {"calls": 0, "after": 0, "error": None}

    def callback(t, y):
        log["calls"] += 1
        if log["error"] is not None:
            log["after"] += 1
        if log["calls"] > calls:
            log["error"] = Boom(f"{what} failed")
            raise log["error"]
        return result(t, y)
    return callback, log


def decay(t, y):
    return -y


def decay_jac(t, y):
    return -np.eye(y.size)


# (method, which callback raises): every kind of callback each method calls.
CASES = [(m, "fun") for m in ("SROSA", "SROSN", "SENGL")] + \
        [(m, "jac") for m in ("SROSA", "SROSN")] + [("SROSN", "dfdt")] + \
        [(m, "event") for m in ("SROSA", "SROSN", "SENGL")]


@pytest.mark.parametrize("method, which", CASES)
def test_exception_ends_the_run_and_is_raised_with_its_traceback(method, which):
    results = {"fun": decay, "jac": decay_jac, "dfdt": lambda t, y: np.zeros(y.size),
               "event": lambda t, y: y[0] - 0.01}
    callback, log = raising_after(5, results[which], which)
    kwargs = {"fun": decay, "jac": decay_jac, "dfdt": results["dfdt"], "events": None}
    if method == "SENGL":
        del kwargs["jac"], kwargs["dfdt"]
    if method == "SROSA":
        del kwargs["dfdt"]
    kwargs[{"event": "events"}.get(which, which)] = callback
    fun = kwargs.pop("fun")
    with pytest.raises(Boom) as raised:
        kestrel.solve_ivp(fun, (0.0, 10.0), [1.0, 2.0], method=method, **kwargs, **TIGHT)
    assert raised.value is log["error"]
    frames = traceback.extract_tb(raised.tb)
    assert frames[-1].name == "callback" and "raise log" in frames[-1].line
    assert log["after"] == 0  # the run ended at once: no call after the exception


def test_exception_in_an_event_at_registration():
    def g(t, y):
        raise Boom("g cannot start")
    with pytest.raises(Boom, match="g cannot start"):
        kestrel.solve_ivp(decay, (0.0, 1.0), [1.0], events=g)


def test_keyboard_interrupt_in_fun_interrupts_the_run():
    def fun(t, y):
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        kestrel.solve_ivp(fun, (0.0, 1.0), [1.0], method="SENGL")


def refusing(limit, times, t_or_y="y"):
    """y' = -y whose f refuses points with y < limit (or t > limit) the first
    `times` times (every time for times = None)."""
    log = {"refused": 0}

    def fun(t, y):
        outside = y[0] < limit if t_or_y == "y" else t > limit
        if outside and (times is None or log["refused"] < times):
            log["refused"] += 1
            raise kestrel.DomainError("outside the model's range")
        return -y
    return fun, log


@pytest.mark.parametrize("method", ["SROSA", "SROSN", "SENGL"])
def test_refusal_is_retried_smaller(method):
    fun, log = refusing(0.5, 3)
    r = kestrel.solve_ivp(fun, (0.0, 2.0), [1.0], method=method, **TIGHT)
    assert r.success and log["refused"] == 3
    assert r.statistics["refused_points"] == 3
    # A refusal only shortens steps: the result holds the tolerance.
    assert r.y[0, -1] == pytest.approx(math.exp(-2.0), rel=EXACT)


def test_persistent_refusal_is_a_failure_naming_it():
    fun, log = refusing(0.5, None)
    r = kestrel.solve_ivp(fun, (0.0, 2.0), [1.0], method="SROSN", **TIGHT)
    assert r.status == -1 and not r.success
    assert "refused the point (outside the model's range)" in r.message
    assert r.y[0, -1] >= 0.5  # the state is the last accepted one, inside the range


def test_non_finite_values_are_refusals():
    calls = {"nan": 0}

    def fun(t, y):
        if y[0] < 0.5 and calls["nan"] < 2:
            calls["nan"] += 1
            return np.array([math.nan])
        return -y
    r = kestrel.solve_ivp(fun, (0.0, 2.0), [1.0], method="SENGL", **TIGHT)
    assert r.success and r.statistics["refused_points"] == 2
    r = kestrel.solve_ivp(lambda t, y: -y / (y - 0.5), (0.0, 2.0), [1.0], method="SROSN",
                          jac=lambda t, y: np.array([[math.inf]]) if y[0] < 0.6 else np.array([[-1.0]]))
    assert r.status == -1 and "not finite" in r.message


BAD_OUTPUTS = [
    ("fun", lambda t, y: np.zeros(2), ValueError, "fun returned an array of shape (2,); expected (1,)"),
    ("fun", lambda t, y: [[-y[0]], [0.0]], ValueError, "expected (1,)"),
    ("fun", lambda t, y: -1j * y, TypeError, "Kestrel integrates real systems"),
    ("fun", lambda t, y: None, TypeError, "fun returned values of type object"),
    ("jac", lambda t, y: np.zeros((2, 2)), ValueError, "jac returned an array of shape (2, 2); expected (1, 1)"),
    ("jac", lambda t, y: np.zeros(3), ValueError, "expected (1, 1)"),
    ("event", lambda t, y: np.array([1.0, 2.0]), TypeError, "events[0] must return a real number"),
    ("event", lambda t, y: 1j, TypeError, "events[0] must return a real number"),
    ("event", lambda t, y: math.nan, ValueError, "events[0] returned nan at t = 0.0"),
]


@pytest.mark.parametrize("which, bad, error, text", BAD_OUTPUTS)
def test_wrong_outputs_are_clear_errors(which, bad, error, text):
    kwargs = {"jac": decay_jac}
    if which == "fun":
        fun = bad
    else:
        fun = decay
        kwargs["jac" if which == "jac" else "events"] = bad
    with pytest.raises(error) as raised:
        kestrel.solve_ivp(fun, (0.0, 1.0), [1.0], method="SROSN", **kwargs)
    assert text in str(raised.value)


def test_scalar_outputs_for_one_equation_and_sparse_jacobians():
    import scipy.sparse
    r = kestrel.solve_ivp(lambda t, y: -2.0 * y[0], (0.0, 1.0), [1.0], method="SROSN",
                          jac=lambda t, y: scipy.sparse.csr_matrix([[-2.0]]), **TIGHT)
    assert r.y[0, -1] == pytest.approx(math.exp(-2.0), rel=EXACT)
    # A constant Jacobian may be given as an array, as SciPy allows.
    r = kestrel.solve_ivp(decay, (0.0, 1.0), [1.0, 1.0], method="SROSN", jac=-np.eye(2), **TIGHT)
    assert r.njev > 0 and r.y[1, -1] == pytest.approx(math.exp(-1.0), rel=EXACT)


def test_callbacks_get_a_copy_of_the_state():
    """A callback that keeps or changes y cannot touch the integration."""
    kept = []

    def fun(t, y):
        kept.append(y)
        out = -y.copy()
        y[:] = 1e300
        return out
    r = kestrel.solve_ivp(fun, (0.0, 1.0), [1.0], method="SENGL", **TIGHT)
    assert r.y[0, -1] == pytest.approx(math.exp(-1.0), rel=EXACT)
    assert all(k[0] == 1e300 for k in kept)
