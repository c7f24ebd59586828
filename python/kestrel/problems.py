"""Standard test problems as Python functions, for trying the methods out,
for the package's tests and for the benchmarks: the stiff Robertson
kinetics, van der Pol oscillator and HIRES, with their Jacobians and the
reference solutions of the Test Set for IVP Solvers (F. Mazzia, F. Iavernaro
et al., University of Bari, release 2.4), the same problems and numbers as
the kit's C++ catalogue (problems/).

    p = kestrel.problems.get("rober")
    sol = kestrel.solve_ivp(p.fun, p.t_span, p.y0, jac=p.jac, rtol=1e-6, atol=p.atol(1e-6))
    p.scd(sol.y[:, -1])

compiled(name) gives the same f and Jacobian as numba cfuncs (numba needed).
"""

import math
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np


@dataclass
class Problem:
    name: str
    fun: Callable
    jac: Callable
    t_span: tuple
    y0: np.ndarray
    reference: Optional[np.ndarray]
    atol_scale: float  # atol = atol_scale * rtol: the components' smallest meaningful size
    first_step: float

    def atol(self, rtol):
        return self.atol_scale * rtol

    def scd(self, y):
        """Significant correct digits of y against the reference: -log10 of
        the largest relative error (absolute where the reference is 0)."""
        ref = self.reference
        err = np.where(ref != 0, np.abs(y - ref) / np.where(ref != 0, np.abs(ref), 1.0), np.abs(y - ref))
        worst = float(err.max())
        return -math.log10(worst) if worst > 0 else 16.0


# -- Robertson's chemical kinetics, 0 <= t <= 1e11 --------------------------

def rober_fun(t, y):
    a = -0.04 * y[0] + 1e4 * y[1] * y[2]
    c = 3e7 * y[1] * y[1]
    return np.array([a, -a - c, c])


def rober_jac(t, y):
    return np.array([[-0.04, 1e4 * y[2], 1e4 * y[1]],
                     [0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1]],
                     [0.0, 6e7 * y[1], 0.0]])


# -- van der Pol, scaled: y1' = y2, y2' = ((1 - y1^2) y2 - y1) / eps, eps = 1e-6, 0 <= t <= 2

VDPOL_EPS = 1e-6


def vdpol_fun(t, y):
    return np.array([y[1], ((1.0 - y[0] * y[0]) * y[1] - y[0]) / VDPOL_EPS])


def vdpol_jac(t, y):
    return np.array([[0.0, 1.0],
                     [(-2.0 * y[0] * y[1] - 1.0) / VDPOL_EPS, (1.0 - y[0] * y[0]) / VDPOL_EPS]])


# -- HIRES, 8 equations, 0 <= t <= 321.8122 ---------------------------------

def hires_fun(t, y):
    f6 = 280.0 * y[5] * y[7]
    return np.array([
        -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007,
        1.71 * y[0] - 8.75 * y[1],
        -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4],
        8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3],
        -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6],
        -f6 + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6],
        f6 - 1.81 * y[6],
        -(f6 - 1.81 * y[6]),
    ])


def hires_jac(t, y):
    J = np.zeros((8, 8))
    J[0, 0], J[0, 1], J[0, 2] = -1.71, 0.43, 8.32
    J[1, 0], J[1, 1] = 1.71, -8.75
    J[2, 2], J[2, 3], J[2, 4] = -10.03, 0.43, 0.035
    J[3, 1], J[3, 2], J[3, 3] = 8.32, 1.71, -1.12
    J[4, 4], J[4, 5], J[4, 6] = -1.745, 0.43, 0.43
    J[5, 3], J[5, 4], J[5, 5], J[5, 6], J[5, 7] = 0.69, 1.71, -0.43 - 280.0 * y[7], 0.69, -280.0 * y[5]
    J[6, 5], J[6, 6], J[6, 7] = 280.0 * y[7], -1.81, 280.0 * y[5]
    J[7, 5], J[7, 6], J[7, 7] = -280.0 * y[7], 1.81, -280.0 * y[5]
    return J


_PROBLEMS = {
    "rober": lambda: Problem(
        "rober", rober_fun, rober_jac, (0.0, 1e11), np.array([1.0, 0.0, 0.0]),
        np.array([0.2083340149701255e-07, 0.8333360770334713e-13, 0.9999999791665050e+00]),
        1e-14, 1e-6),
    "vdpol": lambda: Problem(
        "vdpol", vdpol_fun, vdpol_jac, (0.0, 2.0), np.array([2.0, 0.0]),
        np.array([0.1706167732170483e+01, -0.8928097010247975e+00]), 1.0, 1e-6),
    "hires": lambda: Problem(
        "hires", hires_fun, hires_jac, (0.0, 321.8122), np.array([1.0, 0, 0, 0, 0, 0, 0, 0.0057]),
        np.array([0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4,
                  0.1175651343283149e-2, 0.2386356198831331e-2, 0.6238968252742796e-2,
                  0.2849998395185769e-2, 0.2850001604814231e-2]), 1e-4, 1e-4),
}

NAMES = tuple(_PROBLEMS)


def get(name):
    """The problem called `name` (one of NAMES)."""
    try:
        return _PROBLEMS[name]()
    except KeyError:
        raise ValueError(f"unknown problem {name!r}; the problems are {', '.join(NAMES)}") from None


_compiled_cache = {}


def _numba_bodies(name):
    """f and the Jacobian of problem `name` as numba functions on arrays:
    f(y, out) and jac(y, J) with J flat and column-major, J[i + j n] = df_i/dy_j."""
    import numba

    if name == "rober":
        @numba.njit
        def f(y, out):
            a = -0.04 * y[0] + 1e4 * y[1] * y[2]
            c = 3e7 * y[1] * y[1]
            out[0] = a
            out[1] = -a - c
            out[2] = c

        @numba.njit
        def jac(y, J):
            J[0], J[1], J[2] = -0.04, 0.04, 0.0
            J[3], J[4], J[5] = 1e4 * y[2], -1e4 * y[2] - 6e7 * y[1], 6e7 * y[1]
            J[6], J[7], J[8] = 1e4 * y[1], -1e4 * y[1], 0.0
        return 3, f, jac
    if name == "vdpol":
        eps = VDPOL_EPS

        @numba.njit
        def f(y, out):
            out[0] = y[1]
            out[1] = ((1.0 - y[0] * y[0]) * y[1] - y[0]) / eps

        @numba.njit
        def jac(y, J):
            J[0], J[1] = 0.0, (-2.0 * y[0] * y[1] - 1.0) / eps
            J[2], J[3] = 1.0, (1.0 - y[0] * y[0]) / eps
        return 2, f, jac
    if name == "hires":
        @numba.njit
        def f(y, out):
            f6 = 280.0 * y[5] * y[7]
            out[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007
            out[1] = 1.71 * y[0] - 8.75 * y[1]
            out[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4]
            out[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3]
            out[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6]
            out[5] = -f6 + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6]
            out[6] = f6 - 1.81 * y[6]
            out[7] = -(f6 - 1.81 * y[6])

        @numba.njit
        def jac(y, J):
            for k in range(64):
                J[k] = 0.0
            J[0], J[0 + 8], J[0 + 16] = -1.71, 0.43, 8.32
            J[1], J[1 + 8] = 1.71, -8.75
            J[2 + 16], J[2 + 24], J[2 + 32] = -10.03, 0.43, 0.035
            J[3 + 8], J[3 + 16], J[3 + 24] = 8.32, 1.71, -1.12
            J[4 + 32], J[4 + 40], J[4 + 48] = -1.745, 0.43, 0.43
            J[5 + 24], J[5 + 32], J[5 + 40] = 0.69, 1.71, -0.43 - 280.0 * y[7]
            J[5 + 48], J[5 + 56] = 0.69, -280.0 * y[5]
            J[6 + 40], J[6 + 48], J[6 + 56] = 280.0 * y[7], -1.81, 280.0 * y[5]
            J[7 + 40], J[7 + 48], J[7 + 56] = -280.0 * y[7], 1.81, -280.0 * y[5]
        return 8, f, jac
    get(name)  # raises for an unknown name


def compiled(name, autonomous=False):
    """(f, jac) of problem `name` as numba cfuncs of the kit's C types:
    kestrel.numba_signature("rhs") and ("jacobian"), or with `autonomous`
    the types without time ("autonomous_rhs", "autonomous_jacobian"), which
    SROSA takes. The same arithmetic as the Python functions. Needs numba."""
    key = (name, autonomous)
    if key in _compiled_cache:
        return _compiled_cache[key]
    import numba
    from numba import carray

    from . import numba_signature

    n, f_body, jac_body = _numba_bodies(name)
    if autonomous:
        @numba.cfunc(numba_signature("autonomous_rhs"))
        def f(n_, y, out, user):
            f_body(carray(y, n), carray(out, n))
            return 0

        @numba.cfunc(numba_signature("autonomous_jacobian"))
        def jac(n_, y, J, user):
            jac_body(carray(y, n), carray(J, n * n))
            return 0
    else:
        @numba.cfunc(numba_signature("rhs"))
        def f(n_, t, y, out, user):
            f_body(carray(y, n), carray(out, n))
            return 0

        @numba.cfunc(numba_signature("jacobian"))
        def jac(n_, t, y, J, user):
            jac_body(carray(y, n), carray(J, n * n))
            return 0
    _compiled_cache[key] = (f, jac)
    return f, jac
