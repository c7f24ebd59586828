"""Kestrel's solutions against SciPy's: the stiff methods against Radau on
the Test Set's stiff problems, SENGL against RK45 and DOP853 on non-stiff
orbits and a predator-prey cycle.

The error measure is SciPy's and Kestrel's own weight, |y - y_ref| /
(atol + rtol |y_ref|), at 21 times along the run (dense output, t_eval).
Both control the local error per step; the global error is the sum of the
propagated local errors, so it is compared with a factor on the weight
rather than with 1, and stated per family of problems below.
"""

import numpy as np
import pytest
from scipy.integrate import solve_ivp as scipy_solve_ivp

import kestrel
from kestrel import problems

import nonstiff

STIFF_SPANS = {"rober": 1e5, "vdpol": 2.0, "hires": 321.8122}
TOLERANCES = (1e-4, 1e-6, 1e-8)


def weighted_error(y, ref, rtol, atol):
    return float(np.max(np.abs(y - ref) / (atol + rtol * np.abs(ref))))


@pytest.fixture(scope="module")
def radau_reference():
    """Radau at rtol 1e-11, with its dense output: its error is below 1e-3
    of the loosest weight compared and 1e-1 of the tightest (1e-8)."""
    cache = {}

    def reference(name):
        if name not in cache:
            p = problems.get(name)
            r = scipy_solve_ivp(p.fun, (0.0, STIFF_SPANS[name]), p.y0, method="Radau", jac=p.jac,
                                rtol=1e-11, atol=p.atol(1e-11), dense_output=True)
            assert r.success
            cache[name] = r
        return cache[name]
    return reference


@pytest.mark.parametrize("name", STIFF_SPANS)
@pytest.mark.parametrize("method", ["SROSA", "SROSN", "auto"])
def test_stiff_agrees_with_radau_at_the_end(name, method, radau_reference):
    """Measured on these runs: at most 2.3 times the weight (van der Pol at
    1e-8). A factor of 10 keeps a margin for other platforms' rounding and
    catches any error an order of magnitude too large."""
    p = problems.get(name)
    ref = radau_reference(name).y[:, -1]
    for rtol in TOLERANCES:
        atol = p.atol(rtol)
        r = kestrel.solve_ivp(p.fun, (0.0, STIFF_SPANS[name]), p.y0, method=method, jac=p.jac, rtol=rtol,
                              atol=atol)
        assert r.success, r.message
        assert r.method in ("SROSA", "SROSN")
        assert r.t[-1] == STIFF_SPANS[name]
        assert weighted_error(r.y[:, -1], ref, rtol, atol) <= 10.0, (name, rtol)


@pytest.mark.parametrize("name", ["rober", "hires"])
def test_stiff_steps_agree_with_radau(name, radau_reference):
    """Every step end of the run against Radau's dense output there. Measured:
    at most 8.9 times the weight (HIRES at 1e-8, whose late components
    accumulate the most); allowed 20. (Van der Pol is left out: in its
    transition layers y2 changes by 1e6 per unit of t, so a pointwise
    comparison measures the time shift of the layer, 6e3 times the weight
    even for Radau against itself.)"""
    p = problems.get(name)
    ref = radau_reference(name)
    for rtol in TOLERANCES:
        atol = p.atol(rtol)
        r = kestrel.solve_ivp(p.fun, (0.0, STIFF_SPANS[name]), p.y0, method="SROSN", jac=p.jac, rtol=rtol,
                              atol=atol)
        assert r.success, r.message
        assert weighted_error(r.y, ref.sol(r.t), rtol, atol) <= 20.0, (name, rtol)


def test_stiff_dense_output_agrees_with_radau(radau_reference):
    """t_eval on Robertson: the dense output between step ends, held to the
    same factor as the step ends themselves (20 times the weight)."""
    p = problems.get("rober")
    ref = radau_reference("rober")
    t_eval = np.linspace(0.0, STIFF_SPANS["rober"], 21)
    r = kestrel.solve_ivp(p.fun, (0.0, STIFF_SPANS["rober"]), p.y0, method="SROSN", jac=p.jac, rtol=1e-6,
                          atol=p.atol(1e-6), t_eval=t_eval)
    assert r.success
    assert weighted_error(r.y, ref.sol(t_eval), 1e-6, p.atol(1e-6)) <= 20.0


def test_robertson_to_1e11_against_the_test_set():
    """The whole Robertson run of the Test Set, to t = 1e11, with its
    published reference: scd (significant correct digits) of at least 4 at
    rtol 1e-6, where the kit's command measures 5.7."""
    p = problems.get("rober")
    r = kestrel.solve_ivp(p.fun, p.t_span, p.y0, method="SROSA", jac=p.jac, rtol=1e-6, atol=1e-20)
    assert r.success, r.message
    assert r.t[-1] == p.t_span[1]
    assert p.scd(r.y[:, -1]) >= 4.0


NONSTIFF = {
    "arenstorf": (nonstiff.arenstorf, (0.0, nonstiff.ARENSTORF_PERIOD), nonstiff.ARENSTORF_Y0),
    "lotka_volterra": (nonstiff.lotka_volterra, (0.0, 15.0), [10.0, 5.0]),
    "kepler": (nonstiff.kepler, (0.0, 2 * np.pi), nonstiff.KEPLER_Y0),
}


@pytest.mark.parametrize("name", NONSTIFF)
def test_sengl_agrees_with_rk45_and_dop853(name):
    """Against DOP853 at rtol = atol = 1e-13 (a reference 1e3 below the
    tightest tolerance compared). On these orbits the propagation amplifies
    local errors (Arenstorf's by 1e4), so SENGL's global error is compared
    with RK45's at the same tolerance, another 4(5) pair with local control:
    measured at most 4.3 times RK45's (Lotka-Volterra at 1e-6, where SENGL's
    max-norm control and RK45's RMS norm differ most); allowed 10 times.
    And it falls with the tolerance: by at least 1e3 from 1e-4 to 1e-10."""
    fun, span, y0 = NONSTIFF[name]
    t_eval = np.linspace(*span, 21)
    ref = scipy_solve_ivp(fun, span, y0, method="DOP853", rtol=1e-13, atol=1e-13, t_eval=t_eval).y
    errors = []
    for rtol in (1e-4, 1e-6, 1e-8, 1e-10):
        r = kestrel.solve_ivp(fun, span, y0, method="SENGL", rtol=rtol, atol=rtol, t_eval=t_eval)
        assert r.success, r.message
        assert r.njev == 0 and r.nlu == 0
        rk45 = scipy_solve_ivp(fun, span, y0, method="RK45", rtol=rtol, atol=rtol, t_eval=t_eval)
        mine = np.max(np.abs(r.y - ref))
        theirs = np.max(np.abs(rk45.y - ref))
        assert mine <= 10.0 * theirs, (rtol, mine, theirs)
        errors.append(mine)
    assert errors[-1] <= 1e-3 * errors[0], errors


@pytest.mark.parametrize("name", NONSTIFF)
def test_auto_takes_sengl_on_non_stiff_problems(name):
    fun, span, y0 = NONSTIFF[name]
    r = kestrel.solve_ivp(fun, span, y0, rtol=1e-6, atol=1e-6)
    assert r.success
    assert r.method == "SENGL"
