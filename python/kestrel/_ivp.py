"""kestrel.solve_ivp: scipy.integrate.solve_ivp's interface on Kestrel's methods.

The argument conventions, their checks and messages, the events' attributes
and the result's fields follow SciPy's, so that code written for
scipy.integrate.solve_ivp runs after changing the import. The integration
loop itself runs in the kit (kestrel_advance_to); Python is entered only for
Python callbacks. With t_eval=None the kit records every step
(kestrel_record_steps) and hands the record over in one call afterwards.
"""

import math
import warnings

import numpy as np

from . import _blas, _capi, _compiled
from ._integrator import Integrator, user_data_address

EPS = np.finfo(float).eps

MESSAGES = {0: "The solver successfully reached the end of the integration interval.",
            1: "A termination event occurred."}

METHODS = ("SROSA", "SROSN", "SENGL", "auto")

# SciPy's method names, for code that names one: the explicit ones map to
# SENGL, the implicit ones to SROSN, LSODA (which switches by itself) to auto.
SCIPY_METHODS = {"RK45": "SENGL", "RK23": "SENGL", "DOP853": "SENGL",
                 "Radau": "SROSN", "BDF": "SROSN", "LSODA": "auto"}

class OdeResult(dict):
    """The result of solve_ivp: a dict whose keys are also attributes, with
    SciPy's fields t, y, sol, t_events, y_events, nfev, njev, nlu, status,
    message and success, and Kestrel's method and statistics."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    __setattr__ = dict.__setitem__
    __delattr__ = dict.__delitem__

    def __dir__(self):
        return list(self.keys())

    def __repr__(self):
        if not self:
            return self.__class__.__name__ + "()"
        width = max(map(len, self.keys())) + 1
        with np.printoptions(threshold=6, edgeitems=3, precision=4):
            return "\n".join(f"{k.rjust(width)}: {_short(v)}" for k, v in self.items())


def _short(v):
    text = repr(v) if not isinstance(v, str) else v
    return text if "\n" not in text else text.replace("\n", "\n" + " " * 12)


class Event:
    """An event function with SciPy's attributes, for callbacks that cannot
    carry attributes themselves (compiled ones):
    Event(g, terminal=False, direction=0)."""

    def __init__(self, g, terminal=False, direction=0):
        self.g = g
        self.terminal = terminal
        self.direction = direction

    def __call__(self, t, y, *args):
        return self.g(t, y, *args)


class Solution:
    """The continuous solution of a run (dense_output=True): sol(t) for a
    scalar t gives the n values of y(t), for an array of k times an n x k
    array. It evaluates the interpolant of the step that holds t, the same
    as the step's dense output to the bit. ts holds the step ends when the
    run recorded them (t_eval=None)."""

    def __init__(self, integrator, t_min, t_max, ts):
        self._integrator = integrator
        self.t_min = min(t_min, t_max)
        self.t_max = max(t_min, t_max)
        self.ts = ts
        self._covered = integrator.solution_interval()
        self.n_segments = len(ts) - 1 if ts is not None else None

    def _one(self, t):
        try:
            return self._integrator.solution(t)
        except _capi.KestrelError as e:
            lo, hi = sorted(self._covered)
            raise ValueError(f"t = {t!r} lies outside the solution's interval [{lo!r}, {hi!r}]") from e

    def __call__(self, t):
        t = np.asarray(t, dtype=float)
        if t.ndim == 0:
            return self._one(float(t))
        out = np.empty((self._integrator.n, t.size))
        for k, tk in enumerate(t.ravel()):
            out[:, k] = self._one(float(tk))
        return out


def _resolve_method(method):
    if isinstance(method, type):
        name = getattr(method, "kestrel_method", None)
        if name is None:
            raise ValueError(f"`method` must be one of {METHODS} (or a kestrel.scipy solver class); "
                             f"for {method.__name__}, use scipy.integrate.solve_ivp")
        return name
    if method in METHODS:
        return method
    if method in SCIPY_METHODS:
        return SCIPY_METHODS[method]
    raise ValueError(f"`method` must be one of {METHODS}, or one of SciPy's names {tuple(SCIPY_METHODS)}.")


def validate_tolerances(rtol, atol, n):
    """rtol and atol as SciPy checks them (rtol below 100 eps is raised to it
    with a warning, atol non-negative), each a scalar or n values."""
    rtol = np.asarray(rtol, dtype=float)
    if rtol.ndim > 0 and rtol.shape != (n,):
        raise ValueError("`rtol` has wrong shape.")
    if not np.all(np.isfinite(rtol)):
        raise ValueError("`rtol` must be finite.")
    if np.any(rtol < 100 * EPS):
        warnings.warn(f"At least one element of `rtol` is too small. Setting `rtol = np.maximum(rtol, "
                      f"{100 * EPS})`.", stacklevel=3)
        rtol = np.maximum(rtol, 100 * EPS)
    atol = np.asarray(atol, dtype=float)
    if atol.ndim > 0 and atol.shape != (n,):
        raise ValueError("`atol` has wrong shape.")
    if np.any(atol < 0):
        raise ValueError("`atol` must be positive.")
    if not np.all(np.isfinite(atol)):
        raise ValueError("`atol` must be finite.")
    return rtol, atol


def validate_steps(first_step, max_step, min_step, t0, t_bound):
    if first_step is not None:
        first_step = float(first_step)
        if not first_step > 0:
            raise ValueError("`first_step` must be positive.")
        if first_step > abs(t_bound - t0):
            raise ValueError("`first_step` exceeds bounds.")
    max_step = float(max_step)
    if not max_step > 0:
        raise ValueError("`max_step` must be positive.")
    min_step = float(min_step)
    if not min_step >= 0:
        raise ValueError("`min_step` must be non-negative.")
    if min_step > max_step:
        raise ValueError("`min_step` exceeds `max_step`.")
    return first_step, max_step, min_step


def check_y0(y0):
    y0 = np.asarray(y0)
    if np.issubdtype(y0.dtype, np.complexfloating):
        raise ValueError("`y0` is complex, but the chosen solver does not support integration in a "
                         "complex domain.")
    y0 = y0.astype(float, copy=True)
    if y0.ndim != 1:
        raise ValueError("`y0` must be 1-dimensional.")
    if not np.isfinite(y0).all():
        raise ValueError("All components of the initial state `y0` must be finite.")
    return y0


def _terminal_count(event, k):
    terminal = getattr(event, "terminal", False)
    if isinstance(terminal, (bool, np.bool_)):
        return 1 if terminal else 0
    if isinstance(terminal, (int, np.integer)) and terminal >= 0:
        return int(terminal)
    raise ValueError(f"events[{k}].terminal must be a bool or a non-negative int (the number of zeros "
                     f"after which the run stops), not {terminal!r}")


def _direction(event, k):
    d = getattr(event, "direction", 0)
    try:
        d = float(d)
    except (TypeError, ValueError):
        raise ValueError(f"events[{k}].direction must be a number, not {d!r}") from None
    return 1 if d > 0 else -1 if d < 0 else 0


def prepare_events(events):
    """(callback, direction, terminal count, name) for each event."""
    if events is None:
        return []
    if callable(events) or _compiled.compiled(events, "event", "events") is not None:
        events = (events,)
    prepared = []
    for k, e in enumerate(events):
        g = e.g if isinstance(e, Event) else e
        prepared.append((g, _direction(e, k), _terminal_count(e, k), f"events[{k}]"))
    return prepared


def _with_args(f, args):
    if f is None or not callable(f) or _compiled.compiled(f, tuple(_capi.SIGNATURES), "callback"):
        return f
    return lambda t, y: f(t, y, *args)


def _vectorized(f):
    return lambda t, y: np.asarray(f(t, y[:, None])).ravel()


# -- the automatic choice ---------------------------------------------------

def _evaluator(fun, n, user_address, role):
    """A Python function (t, y) -> n values that calls fun, Python or compiled."""
    c = _compiled.compiled(fun, (role, "autonomous_" + role) if role == "rhs" else (role,), "fun")
    if c is None:
        return lambda t, y: np.asarray(fun(t, y.copy()), dtype=float).reshape(n)
    user = c.user_data if c.user_data is not None else user_address
    if c.role.startswith("autonomous"):
        fn = _capi.AUTONOMOUS_RHS(c.address)
        call = lambda t, y, out: fn(n, y.ctypes.data, out.ctypes.data, user)  # noqa: E731
    else:
        fn = _capi.RHS(c.address)
        call = lambda t, y, out: fn(n, t, y.ctypes.data, out.ctypes.data, user)  # noqa: E731

    def evaluate(t, y):
        y = np.ascontiguousarray(y, dtype=float)
        out = np.empty(n)
        if call(t, y, out) != 0:
            raise ValueError("the compiled fun refused the initial point")
        return out
    return evaluate


def stiffness_at_start(fun, jac, t0, y0, span, user_address):
    """Whether the problem looks stiff at (t0, y0), and the f evaluations
    that took. Stiff when the fastest damped mode of the Jacobian (an
    eigenvalue with Re < 0 and |Re| >= |Im| / 10) is both fast against the
    interval (|lambda| |t_end - t0| > 500) and 10 times faster than every
    other mode (oscillating or growing ones, which any method must follow).
    The Jacobian is jac's or forward differences of f (n + 1 evaluations)."""
    n = y0.size
    nfev = 0
    c_jac = _compiled.compiled(jac, ("jacobian", "autonomous_jacobian"), "jac") if jac is not None else None
    if jac is not None and c_jac is None:
        J = jac(t0, y0.copy()) if callable(jac) else jac
        J = np.asarray(J.toarray() if hasattr(J, "toarray") else J, dtype=float).reshape(n, n)
    else:
        f = _evaluator(fun, n, user_address, "rhs")
        f0 = f(t0, y0)
        nfev += 1
        J = np.empty((n, n))
        for j in range(n):
            delta = math.sqrt(EPS) * max(1.0, abs(y0[j]))
            y = y0.copy()
            y[j] += delta
            J[:, j] = (f(t0, y) - f0) / delta
            nfev += 1
    if not np.isfinite(J).all():
        return True, nfev
    lam = np.linalg.eigvals(J) if n <= 500 else np.diag(J).astype(complex)
    damped = (lam.real < 0) & (-lam.real >= 0.1 * np.abs(lam.imag))
    fastest_damped = np.abs(lam[damped]).max(initial=0.0)
    fastest_other = np.abs(lam[~damped]).max(initial=0.0)
    stiff = fastest_damped * abs(span) > 500 and fastest_damped > 10 * fastest_other
    return bool(stiff), nfev


# -- solve_ivp --------------------------------------------------------------

_OPTIONS = {"rtol", "atol", "jac", "dfdt", "first_step", "max_step", "min_step", "max_steps",
            "blas_threads"}
_IGNORED = {"jac_sparsity", "lband", "uband"}


def solve_ivp(fun, t_span, y0, method="auto", t_eval=None, dense_output=False, events=None,
              vectorized=False, args=None, **options):
    """Solves dy/dt = fun(t, y), y(t_span[0]) = y0, as scipy.integrate.solve_ivp does.

    method: "SROSA" (stiff, autonomous: fun and jac must not depend on t,
    which they receive as nan), "SROSN" (stiff), "SENGL" (explicit England
    4(5)), or "auto" (default): SROSN when the Jacobian at the start shows
    the problem stiff, SENGL otherwise. SciPy's names are accepted: RK45,
    RK23, DOP853 run SENGL, Radau and BDF run SROSN, LSODA runs auto.

    fun, jac (and dfdt, df/dt for SROSN) are Python callables with SciPy's
    conventions, or compiled callbacks (a numba cfunc, a ctypes function
    pointer or a scipy.LowLevelCallable of the types in kestrel.SIGNATURES),
    which keep the whole loop in C. With compiled callbacks, `args` may be
    one NumPy array (or ctypes object) whose address they receive as
    user_data.

    Options: rtol (1e-3), atol (1e-6), scalars or n values, with the error
    test max_i |err_i| / (atol_i + rtol_i |y_i|) <= 1; jac (callable, array
    or None for forward differences); dfdt; first_step; max_step (inf);
    min_step (0); max_steps (None: no limit); blas_threads ("auto": one BLAS
    thread below kestrel.SMALL_SYSTEM equations; an int; None: leave the
    BLAS alone).

    Raise kestrel.DomainError in fun, jac or dfdt to refuse a point (the step
    is retried smaller); any other exception in a callback ends the run and
    is raised again from here with its traceback.

    Returns an OdeResult with t, y, sol, t_events, y_events, nfev, njev, nlu,
    status (-1 failure, 0 end reached, 1 terminal event), message and
    success, plus Kestrel's method and statistics.
    """
    name = _resolve_method(method)
    unknown = set(options) - _OPTIONS - _IGNORED
    if unknown:
        raise TypeError(f"solve_ivp() got unexpected keyword arguments {sorted(unknown)}")
    ignored = sorted(set(options) & _IGNORED)
    if ignored:
        warnings.warn(f"The following arguments have no effect for a chosen solver: {', '.join(ignored)}.",
                      stacklevel=2)

    t0, tf = map(float, t_span)
    if not (math.isfinite(t0) and math.isfinite(tf)):
        raise ValueError("`t_span` must hold two finite times.")
    y0 = check_y0(y0)
    n = y0.size
    rtol, atol = validate_tolerances(options.get("rtol", 1e-3), options.get("atol", 1e-6), n)
    first_step, max_step, min_step = validate_steps(options.get("first_step"), options.get("max_step", np.inf),
                                                    options.get("min_step", 0.0), t0, tf)
    max_steps = options.get("max_steps")
    if max_steps is not None and (not isinstance(max_steps, (int, np.integer)) or max_steps < 1):
        raise ValueError("`max_steps` must be a positive integer or None.")
    jac = options.get("jac")
    dfdt = options.get("dfdt")

    user_data = None
    if args is not None:
        try:
            args = tuple(args) if not isinstance(args, tuple) else args
        except TypeError:
            raise TypeError("args should be a tuple") from None
        compiled_any = any(_compiled.compiled(f, tuple(_capi.SIGNATURES), "callback") is not None
                           for f in (fun, jac, dfdt) if f is not None)
        if compiled_any:
            if len(args) != 1:
                raise ValueError("with compiled callbacks, `args` must be one NumPy array (or ctypes object) "
                                 "whose address they receive as user_data")
            user_data = args[0]
    else:
        args = ()
    if vectorized:
        fun = _vectorized(fun) if _compiled.compiled(fun, ("rhs", "autonomous_rhs"), "fun") is None else fun
    if args:
        fun, jac, dfdt = (_with_args(f, args) for f in (fun, jac, dfdt))

    if t_eval is not None:
        t_eval = np.asarray(t_eval, dtype=float)
        if t_eval.ndim != 1:
            raise ValueError("`t_eval` must be 1-dimensional.")
        if np.any(t_eval < min(t0, tf)) or np.any(t_eval > max(t0, tf)):
            raise ValueError("Values in `t_eval` are not within `t_span`.")
        d = np.diff(t_eval)
        if tf > t0 and np.any(d <= 0) or tf < t0 and np.any(d >= 0):
            raise ValueError("Values in `t_eval` are not properly sorted.")

    prepared = prepare_events(events)
    if args:
        prepared = [(_with_args(g, args), d, k, w) for g, d, k, w in prepared]

    if n == 0 or t0 == tf:
        return _trivial(t0, tf, y0, t_eval, prepared, dense_output)

    extra_nfev = 0
    if name == "auto":
        with _blas.threads_for_run(n, options.get("blas_threads", "auto")):
            stiff, extra_nfev = stiffness_at_start(fun, jac, t0, y0, tf - t0, user_data_address(user_data))
        name = "SROSN" if stiff else "SENGL"
        c = _compiled.compiled(fun, ("rhs", "autonomous_rhs"), "fun")
        if stiff and c is not None and c.role == "autonomous_rhs":
            name = "SROSA"

    if name == "SENGL" and (jac is not None or dfdt is not None):
        jac = dfdt = None  # an explicit method needs no derivatives (SciPy's RK45 ignores jac likewise)

    integrator = Integrator(name, fun, t0, y0, jac=jac, dfdt=dfdt, user_data=user_data)
    integrator.set_tolerances(atol, rtol)
    if first_step is not None:
        integrator.set_initial_step(first_step)
    integrator.set_step_bounds(min_step, max_step)
    integrator.set_max_steps(max_steps if max_steps is not None else 2**63 - 1)
    for g, direction, terminal, what in prepared:
        integrator.add_event(g, direction, terminal, what)
    if dense_output:
        integrator.keep_solution(True)

    ts = ys = None
    with _blas.threads_for_run(n, options.get("blas_threads", "auto")):
        if t_eval is None:
            integrator.record_steps(True)
            integrator.advance_to(tf)
        else:
            _, out = integrator.advance_to_times(t_eval)
            ts, ys = t_eval[:out.shape[0]], out

    reason, event, message = integrator.stop()
    status, message = _status(reason, message, integrator)
    if status < 0 and name == "SROSA" and integrator.guard.refusal and not integrator.compiled_rhs:
        message += " (SROSA calls fun with t = nan: a fun that depends on t needs SROSN)"
    t_now, y_now, _ = integrator.state()
    if t_eval is None:
        ts, ys = integrator.recorded_steps(t0, y0)
        ys = ys.T
        if status == 1 and ts[-1] != t_now:
            # The kit stops at the terminal event's zero: the run ends there.
            keep = np.searchsorted(ts * np.sign(tf - t0), t_now * np.sign(tf - t0), side="left")
            ts = np.append(ts[:keep], t_now)
            ys = np.column_stack([ys[:, :keep], y_now])
    else:
        ys = np.asarray(ys).T.reshape(n, -1)

    t_events = y_events = None
    if prepared:
        hits = integrator.event_hits()
        t_events = [np.asarray([t for k, t, _ in hits if k == i]) for i in range(len(prepared))]
        y_events = [np.asarray([y for k, _, y in hits if k == i]) for i in range(len(prepared))]

    sol = None
    if dense_output:
        sol = Solution(integrator, t0, t_now, ts if t_eval is None else None)

    stats = integrator.statistics()
    return OdeResult(t=ts, y=ys, sol=sol, t_events=t_events, y_events=y_events,
                     nfev=int(stats.rhs_evaluations) + extra_nfev, njev=int(stats.jacobian_evaluations),
                     nlu=int(stats.matrix_inversions), status=status, message=message,
                     success=status >= 0, method=name, statistics=_stats_dict(stats))


def _status(reason, message, integrator):
    if reason == _capi.STOP_REACHED:
        return 0, MESSAGES[0]
    if reason == _capi.STOP_EVENT:
        return 1, MESSAGES[1]
    if reason == _capi.STOP_REFUSED and integrator.guard.refusal:
        message = f"{message} (last refusal: {integrator.guard.refusal})"
    return -1, message


def _stats_dict(s):
    return {name: int(getattr(s, name)) for name, _ in s._fields_}


def _trivial(t0, tf, y0, t_eval, prepared, dense_output):
    """n = 0 or an empty interval: nothing to integrate, as SciPy answers."""
    n = y0.size
    ts = np.array([t0, tf]) if t_eval is None else t_eval
    ys = np.repeat(y0[:, None], ts.size, axis=1)
    sol = None
    if dense_output:
        sol = lambda t: (y0.copy() if np.ndim(t) == 0 else np.repeat(y0[:, None], np.size(t), axis=1))  # noqa
    t_events = [np.asarray([]) for _ in prepared] if prepared else None
    return OdeResult(t=ts, y=ys, sol=sol, t_events=t_events, y_events=t_events and [np.asarray([]) for _ in prepared],
                     nfev=0, njev=0, nlu=0, status=0, message=MESSAGES[0], success=True,
                     method=None, statistics={})
