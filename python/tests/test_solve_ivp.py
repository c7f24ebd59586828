"""kestrel.solve_ivp's conventions: SciPy's arguments, checks and result."""

import math
import warnings

import numpy as np
import pytest
import scipy.integrate

import kestrel
from kestrel import problems

import nonstiff


def decay(t, y):
    return -y


def test_result_has_scipy_fields_and_counts():
    p = problems.get("hires")
    r = kestrel.solve_ivp(p.fun, p.t_span, p.y0, method="SROSN", jac=p.jac, rtol=1e-5, atol=1e-9)
    scipy_keys = set(scipy.integrate.solve_ivp(decay, (0, 1), [1.0]).keys())
    assert scipy_keys <= set(r.keys())
    assert r.success is True and r.status == 0
    assert r.message == "The solver successfully reached the end of the integration interval."
    assert r.sol is None and r.t_events is None and r.y_events is None
    s = r.statistics
    # nfev counts every f evaluation (the libraries', differences, dense output, start-up).
    assert r.nfev == s["rhs_evaluations"] == (s["solver_rhs_evaluations"] + s["fd_rhs_evaluations"]
                                              + s["dense_rhs_evaluations"] + s["setup_rhs_evaluations"])
    assert r.njev == s["jacobian_evaluations"] > 0
    # An attempt inverts three matrices (the full step and two half steps),
    # a retry after halving two: its full step is the first half step before.
    assert r.nlu == 3 * s["attempts"] - s["halvings"] > 0
    assert r.t.size == s["accepted_steps"] + 1


def test_steps_output_starts_at_t0_and_ends_at_t_end():
    r = kestrel.solve_ivp(decay, (0.0, 2.0), [1.0, 2.0], method="SROSN", rtol=1e-8, atol=1e-10)
    assert r.t[0] == 0.0 and r.t[-1] == 2.0
    assert np.all(np.diff(r.t) > 0)
    np.testing.assert_array_equal(r.y[:, 0], [1.0, 2.0])
    assert r.y.shape == (2, r.t.size)
    # rtol 1e-8: the global error of this decay stays within a few times the tolerance.
    np.testing.assert_allclose(r.y[:, -1], np.exp(-2.0) * np.array([1.0, 2.0]), rtol=1e-7)


def test_t_eval_gives_the_requested_times_only():
    t_eval = np.linspace(0.0, 3.0, 7)
    for method in ("SROSA", "SROSN", "SENGL"):
        r = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 3.0), [0.0, 1.0], method=method, t_eval=t_eval,
                              rtol=1e-9, atol=1e-12)
        np.testing.assert_array_equal(r.t, t_eval)
        np.testing.assert_array_equal(r.y[:, 0], [0.0, 1.0])
        # rtol 1e-9 per step over about half a period: 1e-7 absolute holds with a margin of 10.
        np.testing.assert_allclose(r.y, [np.sin(t_eval), np.cos(t_eval)], atol=1e-7)


@pytest.mark.parametrize("method", ["SROSA", "SROSN", "SENGL"])
def test_backwards_integration(method):
    r = kestrel.solve_ivp(decay, (1.0, -1.0), [1.0], method=method, rtol=1e-9, atol=1e-12)
    assert r.success
    assert r.t[0] == 1.0 and r.t[-1] == -1.0 and np.all(np.diff(r.t) < 0)
    assert r.y[0, -1] == pytest.approx(math.exp(2.0), rel=1e-7)


def test_args_reach_every_callback():
    seen = set()

    def fun(t, y, k, c):
        seen.add("fun")
        return -k * (y - c)

    def jac(t, y, k, c):
        seen.add("jac")
        return -k * np.eye(1)

    def event(t, y, k, c):
        seen.add("event")
        return y[0] - (c + 0.5 * (1.0 - c))

    r = kestrel.solve_ivp(fun, (0.0, 5.0), [1.0], method="SROSN", jac=jac, events=event, args=(2.0, 0.5),
                          rtol=1e-9, atol=1e-12)
    assert seen == {"fun", "jac", "event"}
    assert r.y[0, -1] == pytest.approx(0.5 + 0.5 * math.exp(-10.0), rel=1e-7)
    # y - c halves at t = ln 2 / k
    assert r.t_events[0][0] == pytest.approx(math.log(2.0) / 2.0, abs=1e-7)


def test_vectorized_fun_gets_columns():
    shapes = set()

    def fun(t, y):
        shapes.add(y.shape)
        return np.vstack([y[1], -y[0]])

    r = kestrel.solve_ivp(fun, (0.0, 1.0), [0.0, 1.0], method="SENGL", vectorized=True, rtol=1e-9, atol=1e-12)
    assert shapes == {(2, 1)}
    assert r.y[0, -1] == pytest.approx(math.sin(1.0), abs=1e-8)


def test_empty_interval_and_empty_state_as_scipy():
    for span, y0 in (((1.0, 1.0), [2.0]), ((0.0, 1.0), [])):
        ours = kestrel.solve_ivp(decay, span, y0)
        theirs = scipy.integrate.solve_ivp(decay, span, y0)
        np.testing.assert_array_equal(ours.t, theirs.t)
        np.testing.assert_array_equal(ours.y, theirs.y)
        assert ours.status == theirs.status == 0


def test_per_component_tolerances():
    """Each component's atol and rtol reach the error test in its place: on
    two identical decays the steps follow the tighter component, wherever
    it stands, and a vector of the loose values takes the loose steps."""
    def steps(rtol, atol):
        r = kestrel.solve_ivp(decay, (0.0, 10.0), [1.0, 1.0], method="SROSN", rtol=rtol, atol=atol)
        assert r.success
        return r.t
    tight = steps(1e-8, 1e-11)
    np.testing.assert_array_equal(steps([1e-4, 1e-8], [1e-7, 1e-11]), tight)
    np.testing.assert_array_equal(steps([1e-8, 1e-4], [1e-11, 1e-7]), tight)
    loose = steps([1e-4, 1e-4], [1e-7, 1e-7])
    np.testing.assert_array_equal(loose, steps(1e-4, 1e-7))
    assert loose.size < tight.size / 4
    # Pure relative control (atol = 0) where y stays away from zero.
    r = kestrel.solve_ivp(decay, (0.0, 10.0), [1.0], method="SENGL", rtol=1e-8, atol=0.0)
    assert r.success
    assert r.y[0, -1] == pytest.approx(math.exp(-10.0), rel=1e-6)


def test_scipy_method_names_run_kestrel_methods():
    for name, ours in (("RK45", "SENGL"), ("DOP853", "SENGL"), ("Radau", "SROSN"), ("BDF", "SROSN")):
        r = kestrel.solve_ivp(decay, (0.0, 1.0), [1.0], method=name)
        assert r.method == ours


def test_auto_chooses_by_the_jacobian_at_the_start():
    p = problems.get("vdpol")
    assert kestrel.solve_ivp(p.fun, p.t_span, p.y0, rtol=1e-4, atol=1e-6).method == "SROSN"
    # y' = -y is stiff only over an interval long against its time scale 1.
    assert kestrel.solve_ivp(decay, (0.0, 10.0), [1.0]).method == "SENGL"
    assert kestrel.solve_ivp(decay, (0.0, 1e4), [1.0]).method == "SROSN"
    # Oscillation and growth are never stiff: any method must follow them.
    assert kestrel.solve_ivp(nonstiff.oscillator, (0.0, 1e4), [0.0, 1.0], rtol=1e-3).method == "SENGL"


def test_srosa_calls_fun_without_time():
    times = []

    def fun(t, y):
        times.append(t)
        return -y

    r = kestrel.solve_ivp(fun, (0.0, 1.0), [1.0], method="SROSA")
    assert r.success and times and all(math.isnan(t) for t in times)
    # A time-dependent f therefore fails loudly under SROSA instead of being wrong.
    r = kestrel.solve_ivp(lambda t, y: -y + math.cos(t), (0.0, 1.0), [1.0], method="SROSA")
    assert r.status == -1 and "SROSA calls fun with t = nan" in r.message


def test_step_limit_ends_with_a_failure_status():
    r = kestrel.solve_ivp(decay, (0.0, 10.0), [1.0], method="SENGL", max_steps=5, rtol=1e-10, atol=1e-12)
    assert r.status == -1 and not r.success
    assert r.t.size == 6 and r.t[-1] < 10.0
    assert "step" in r.message.lower()


BAD_ARGUMENTS = [
    (dict(method="RK99"), ValueError, "`method` must be one of"),
    (dict(t_eval=[[0.0, 1.0]]), ValueError, "`t_eval` must be 1-dimensional."),
    (dict(t_eval=[0.0, 2.0]), ValueError, "Values in `t_eval` are not within `t_span`."),
    (dict(t_eval=[0.5, 0.2]), ValueError, "Values in `t_eval` are not properly sorted."),
    (dict(y0=[[1.0]]), ValueError, "`y0` must be 1-dimensional."),
    (dict(y0=[1.0 + 1j]), ValueError, "`y0` is complex"),
    (dict(y0=[math.nan]), ValueError, "must be finite"),
    (dict(atol=-1.0), ValueError, "`atol` must be positive."),
    (dict(atol=[1e-6, 1e-6]), ValueError, "`atol` has wrong shape."),
    (dict(rtol=math.nan), ValueError, "`rtol` must be finite."),
    (dict(first_step=0.0), ValueError, "`first_step` must be positive."),
    (dict(first_step=2.0), ValueError, "`first_step` exceeds bounds."),
    (dict(max_step=0.0), ValueError, "`max_step` must be positive."),
    (dict(min_step=0.5, max_step=0.1), ValueError, "`min_step` exceeds `max_step`."),
    (dict(max_steps=0), ValueError, "`max_steps` must be a positive integer"),
    (dict(t_span=(0.0, math.inf)), ValueError, "`t_span` must hold two finite times."),
    (dict(args=3), TypeError, "args should be a tuple"),
    (dict(blas_threads=0), ValueError, "blas_threads"),
    (dict(bogus=1), TypeError, "unexpected keyword arguments ['bogus']"),
]


@pytest.mark.parametrize("change, error, text", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_with_scipy_messages(change, error, text):
    kwargs = dict(fun=decay, t_span=(0.0, 1.0), y0=[1.0], method="SROSN")
    kwargs.update(change)
    with pytest.raises(error) as raised:
        kestrel.solve_ivp(**kwargs)
    assert text in str(raised.value)


def test_warnings_as_scipy():
    with pytest.warns(UserWarning, match="no effect for a chosen solver: jac_sparsity"):
        kestrel.solve_ivp(decay, (0.0, 1.0), [1.0], method="SROSN", jac_sparsity=np.ones((1, 1)))
    with pytest.warns(UserWarning, match="`rtol` is too small"):
        r = kestrel.solve_ivp(decay, (0.0, 1.0), [1.0], method="SENGL", rtol=1e-20)
    assert r.success


def test_scipy_code_runs_after_changing_the_import():
    """The same script through both modules: every field, and the values
    to the accuracy both reach at rtol 1e-8 on this oscillator."""

    def script(module):
        def fun(t, y, w):
            return [y[1], -w * w * y[0]]

        def crossing(t, y, w):
            return y[0]
        crossing.direction = -1

        return module.solve_ivp(fun, [0, 10], [0.0, 1.0], method="DOP853", t_eval=np.linspace(0, 10, 11),
                                dense_output=True, events=[crossing], args=(1.0,), rtol=1e-8, atol=1e-10)

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        theirs, ours = script(scipy.integrate), script(kestrel)
    assert set(theirs.keys()) <= set(ours.keys())
    np.testing.assert_array_equal(ours.t, theirs.t)
    # Both errors are below 1e-7 here (rtol 1e-8 over 1.6 periods).
    np.testing.assert_allclose(ours.y, theirs.y, atol=2e-7)
    np.testing.assert_allclose(ours.sol(2.5), theirs.sol(2.5), atol=2e-7)
    assert len(ours.t_events) == len(theirs.t_events) == 1
    np.testing.assert_allclose(ours.t_events[0], theirs.t_events[0], atol=1e-7)
    np.testing.assert_allclose(ours.y_events[0], theirs.y_events[0], atol=2e-7)
    assert ours.status == theirs.status == 0
