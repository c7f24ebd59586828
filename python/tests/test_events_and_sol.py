"""Events and the continuous solution against closed forms.

The oscillator y = (sin t, cos t) has zeros of y0 at k pi; y' = -y from 1
is exp(-t). Tolerances: rtol 1e-10, atol 1e-12 per step, so over these few
periods the solution is good to about 1e-9; event times are located on the
dense output to a few ulps of t, so they are as good as the solution
there, and checked to 1e-8.
"""

import math

import numpy as np
import pytest

import kestrel

import nonstiff

TIGHT = dict(rtol=1e-10, atol=1e-12)
METHODS = ["SROSA", "SROSN", "SENGL"]


def zero_of_sine(t, y):
    return y[0]


def event(g, **attributes):
    def wrapped(t, y):
        return g(t, y)
    for k, v in attributes.items():
        setattr(wrapped, k, v)
    return wrapped


# (span, direction, expected zeros / pi). Backwards, the direction is that
# of g as t moves from t_span[0] to t_span[1]: from 10 down to -0.5, sin
# rises through 3 pi and pi and falls through 2 pi and 0. A zero at t0 itself is not an
# event (g has to change sign on the way).
EVENT_CASES = [
    ((0.0, 10.0), 0, [1, 2, 3]),
    ((0.0, 10.0), 1, [2]),
    ((0.0, 10.0), -1, [1, 3]),
    ((10.0, -0.5), 1, [3, 1]),
    ((10.0, -0.5), -1, [2, 0]),
]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("span, direction, zeros", EVENT_CASES)
def test_event_times_and_states(method, span, direction, zeros):
    y0 = [math.sin(span[0]), math.cos(span[0])]
    r = kestrel.solve_ivp(nonstiff.oscillator, span, y0, method=method,
                          events=event(zero_of_sine, direction=direction), **TIGHT)
    assert r.status == 0
    expected = np.array(zeros) * math.pi
    np.testing.assert_allclose(r.t_events[0], expected, atol=1e-8)
    np.testing.assert_allclose(r.y_events[0], np.column_stack([np.zeros(len(zeros)), np.cos(expected)]),
                               atol=1e-8)


@pytest.mark.parametrize("method", METHODS)
def test_terminal_event_ends_the_run_at_the_zero(method):
    for terminal, stop in ((True, 1), (1, 1), (2, 2)):
        r = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 10.0), [0.0, 1.0], method=method,
                              events=event(zero_of_sine, terminal=terminal), **TIGHT)
        assert r.status == 1 and r.success
        assert r.message == "A termination event occurred."
        assert r.t[-1] == r.t_events[0][-1]
        assert r.t[-1] == pytest.approx(stop * math.pi, abs=1e-8)
        np.testing.assert_array_equal(r.y[:, -1], r.y_events[0][-1])
        assert len(r.t_events[0]) == stop


def test_terminal_event_with_t_eval_keeps_only_the_times_before_it():
    """As SciPy: the output times up to the event, not the event itself."""
    t_eval = np.linspace(0.0, 10.0, 11)
    r = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 10.0), [0.0, 1.0], method="SENGL", t_eval=t_eval,
                          events=event(zero_of_sine, terminal=True), **TIGHT)
    assert r.status == 1
    np.testing.assert_array_equal(r.t, t_eval[:4])
    np.testing.assert_allclose(r.y[0], np.sin(t_eval[:4]), atol=1e-9)


def test_several_events_are_kept_apart():
    rising = event(lambda t, y: y[0] - 0.5, direction=1)
    falling = event(lambda t, y: y[1], direction=-1)
    r = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 7.0), [0.0, 1.0], method="SENGL",
                          events=[rising, falling], **TIGHT)
    np.testing.assert_allclose(r.t_events[0], [math.pi / 6, 2 * math.pi + math.pi / 6], atol=1e-8)
    np.testing.assert_allclose(r.t_events[1], [math.pi / 2], atol=1e-8)
    assert r.y_events[0].shape == (2, 2)
    # An event that never fires has SciPy's empty arrays.
    r = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 1.0), [0.0, 1.0], events=lambda t, y: y[0] - 5.0)
    assert r.t_events[0].shape == (0,) and r.y_events[0].shape == (0,)


def test_event_wrapper_carries_attributes():
    r = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 10.0), [0.0, 1.0], method="SENGL",
                          events=kestrel.Event(zero_of_sine, terminal=True, direction=-1), **TIGHT)
    assert r.status == 1 and r.t[-1] == pytest.approx(math.pi, abs=1e-8)


@pytest.mark.parametrize("bad", [{"terminal": -1}, {"terminal": 1.5}, {"direction": "up"}])
def test_bad_event_attributes(bad):
    with pytest.raises(ValueError, match="events\\[0\\]"):
        kestrel.solve_ivp(nonstiff.oscillator, (0.0, 1.0), [0.0, 1.0], events=event(zero_of_sine, **bad))


@pytest.mark.parametrize("method", METHODS)
def test_dense_solution_against_the_closed_form(method):
    r = kestrel.solve_ivp(nonstiff.oscillator, (0.0, 10.0), [0.0, 1.0], method=method, dense_output=True,
                          **TIGHT)
    ts = np.random.default_rng(1).uniform(0.0, 10.0, 200)
    np.testing.assert_allclose(r.sol(ts), [np.sin(ts), np.cos(ts)], atol=1e-8)
    assert r.sol(3.0).shape == (2,)
    # The step ends are the integrated states themselves.
    np.testing.assert_array_equal(r.sol(r.t), r.y)
    assert r.sol.t_min == 0.0 and r.sol.t_max == 10.0
    with pytest.raises(ValueError, match="outside the solution's interval"):
        r.sol(10.5)


def test_dense_solution_backwards_and_with_t_eval():
    r = kestrel.solve_ivp(lambda t, y: -y, (2.0, 0.0), [math.exp(-2.0)], method="SENGL", dense_output=True,
                          t_eval=[2.0, 1.0, 0.0], **TIGHT)
    ts = np.linspace(0.0, 2.0, 41)
    np.testing.assert_allclose(r.sol(ts)[0], np.exp(-ts), rtol=1e-8)
    np.testing.assert_array_equal(r.t, [2.0, 1.0, 0.0])
