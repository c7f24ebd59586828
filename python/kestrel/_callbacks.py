"""Python functions as the kit's C callbacks, and compiled callbacks as they are.

A Python callback never lets anything go wrong silently:

- an exception it raises is kept in the run's Guard, the callback answers
  CALLBACK_ABORT, which ends the run at once, and the run's Python caller
  raises the exception again with its original traceback;
- kestrel.DomainError is the documented refusal: the callback answers
  CALLBACK_REFUSE and the kit retries the step smaller;
- an output of the wrong shape or type is an error (ValueError, TypeError);
  a non-finite f, Jacobian or df/dt is a refusal, and a non-finite event
  value an error.

The pointers of the C calls arrive as addresses, turned into numpy views
that are cached by address: the kit hands a few fixed buffers around, so a
view is built once per buffer. f and the others receive a copy of y, so
that keeping or changing it cannot touch the integrator's state.

After a refusal, the library carries on with the attempt on NaN stage
values until it rejects it. A state that is not finite therefore never
reaches the user's function: the callback answers NaN without calling it,
as the kit expects of any f on such a state, and the refusal counts stay
those of the user's own refusals.
"""

import ctypes
import math

import numpy as np

from . import _capi
from ._capi import CALLBACK_ABORT, CALLBACK_OK, CALLBACK_REFUSE


class DomainError(ValueError):
    """Raise this from f, the Jacobian or df/dt to refuse the point (t, y): it
    lies outside the function's domain. The kit then retries the step with a
    smaller size; a refusal that lasts down to the minimum step ends the run
    with status -1. Any other exception ends the run and is raised again."""


class Guard:
    """What the callbacks of one integrator met: the first exception, and the
    last refusal (for the message of a run that ends on refusals)."""

    __slots__ = ("error", "refusal")

    def __init__(self):
        self.error = None
        self.refusal = None

    def raise_error(self):
        """Raises the kept exception, if any, with its original traceback."""
        error, self.error = self.error, None
        if error is not None:
            raise error.with_traceback(error.__traceback__)


class _Views:
    """numpy views of C buffers of `size` doubles, cached by address."""

    __slots__ = ("_size", "_shape", "_cache")

    def __init__(self, size, shape=None):
        self._size = size
        self._shape = shape
        self._cache = {}

    def view(self, address):
        v = self._cache.get(address)
        if v is None:
            if len(self._cache) >= 64:
                self._cache.clear()
            v = np.ctypeslib.as_array((ctypes.c_double * self._size).from_address(address))
            if self._shape is not None:
                v = v.reshape(self._shape, order="F")  # column-major, as the kit's matrices
            self._cache[address] = v
        return v


def finiteness_test(n):
    """A fast test of whether all n values of an array are finite: for small
    arrays through a list, for larger ones as a dot product with zeros (0 * x
    is 0 for finite x and NaN otherwise, so the product is 0 exactly when all
    are finite)."""
    if n <= 16:
        isfinite = math.isfinite
        return lambda a: all(map(isfinite, a.tolist()))
    zeros = np.zeros(n)
    return lambda a: a.dot(zeros) == 0.0


def _vector_value(value, n, what):
    """fun's value as an array of n reals, or a clear error."""
    a = value if type(value) is np.ndarray else np.asarray(value)
    if a.dtype.kind not in "fiub":
        raise TypeError(f"{what} returned values of type {a.dtype}; Kestrel integrates real systems "
                        "(split a complex system into real and imaginary parts)")
    if a.shape != (n,):
        if a.ndim > 1 or a.size != n:
            raise ValueError(f"{what} returned an array of shape {a.shape}; expected ({n},)")
        a = a.reshape(n)
    return a


def _matrix_value(value, n, what):
    """jac's value as an n x n array of reals (J[i, j] = df_i/dy_j), or a clear error."""
    if hasattr(value, "toarray") and type(value) is not np.ndarray:
        value = value.toarray()  # a scipy.sparse matrix
    a = value if type(value) is np.ndarray else np.asarray(value)
    if a.dtype.kind not in "fiub":
        raise TypeError(f"{what} returned values of type {a.dtype}; Kestrel integrates real systems")
    if a.shape != (n, n):
        if not (n == 1 and a.size == 1):
            raise ValueError(f"{what} returned an array of shape {a.shape}; expected ({n}, {n})")
        a = a.reshape(1, 1)
    return a


def _refusal_text(what, t, reason):
    at = "" if math.isnan(t) else f" at t = {t!r}"
    return f"{what} {reason}{at}"


def _array_callback(value_of, n, shape, guard, what, prototype, autonomous_prototype, autonomous):
    """The kit's C callback around value_of(t, y), which returns the checked
    output as an array of `shape`, written into the kit's buffer (viewed
    column-major). A state that is not finite gets NaN without a call; a
    value that is not finite, or a DomainError, refuses the point; any other
    exception is kept in `guard` and ends the run."""
    states = _Views(n)
    state_cache = states._cache
    size = int(np.prod(shape))
    outputs = _Views(size, shape if len(shape) > 1 else None)
    buffers = {}  # address -> (the output buffer in `shape`, the same as `size` values)
    finite_state = finiteness_test(n)
    finite_output = finiteness_test(size)

    def call(n_, t, y_address, out_address, user):
        if guard.error is not None:
            return CALLBACK_ABORT
        try:
            y = state_cache.get(y_address)
            if y is None:
                y = states.view(y_address)
            buffer = buffers.get(out_address)
            if buffer is None:
                if len(buffers) >= 64:
                    buffers.clear()
                out = outputs.view(out_address)
                buffer = buffers[out_address] = (out, out.reshape(-1, order="F"))
            out, values = buffer
            if not finite_state(y):
                out[...] = math.nan
                return CALLBACK_OK
            np.copyto(out, value_of(t, y.copy()), casting="unsafe")
            if finite_output(values):
                return CALLBACK_OK
            guard.refusal = _refusal_text(what, t, "returned a value that is not finite")
            return CALLBACK_REFUSE
        except DomainError as e:
            guard.refusal = _refusal_text(what, t, f"refused the point ({e})")
            return CALLBACK_REFUSE
        except BaseException as e:  # noqa: B902 - every exception ends the run, even KeyboardInterrupt
            guard.error = e
            return CALLBACK_ABORT

    if autonomous:
        nan = math.nan
        return autonomous_prototype(lambda n_, y, out, user: call(n_, nan, y, out, user))
    return prototype(call)


def vector_callback(fun, n, guard, what, autonomous=False):
    """f or df/dt: fun(t, y) -> n values, as the kit's C callback. With
    `autonomous`, the C callback has no time and fun receives t = nan."""
    return _array_callback(lambda t, y: _vector_value(fun(t, y), n, what), n, (n,), guard, what,
                           _capi.RHS, _capi.AUTONOMOUS_RHS, autonomous)


def matrix_callback(jac, n, guard, what="jac", autonomous=False):
    """The Jacobian: jac(t, y) -> (n, n) array (or sparse matrix), or a
    constant array_like, as the kit's C callback (column-major)."""
    if not callable(jac):
        constant = np.array(_matrix_value(jac, n, what), dtype=float)
        if not np.isfinite(constant).all():
            raise ValueError(f"{what} holds values that are not finite")
        jac = lambda t, y: constant  # noqa: E731
    return _array_callback(lambda t, y: _matrix_value(jac(t, y), n, what), n, (n, n), guard, what,
                           _capi.JACOBIAN, _capi.AUTONOMOUS_JACOBIAN, autonomous)


def event_callback(g, n, guard, what):
    """An event function g(t, y) -> float as the kit's C callback. A value
    that is not a finite real number is an error (an event has no point to
    refuse)."""
    views = _Views(n)

    def call(n_, t, y_address, value_address, user):
        if guard.error is not None:
            return CALLBACK_ABORT
        try:
            raw = g(t, views.view(y_address).copy())
            if type(raw) is float:
                value = raw
            else:
                a = np.asarray(raw)
                if a.dtype.kind not in "fiub" or a.size != 1:
                    raise TypeError(f"{what} must return a real number; it returned {raw!r}")
                value = float(a.reshape(()))
            if not math.isfinite(value):
                raise ValueError(f"{what} returned {value} at t = {t!r}")
            ctypes.c_double.from_address(value_address).value = value
            return CALLBACK_OK
        except BaseException as e:  # noqa: B902
            guard.error = e
            return CALLBACK_ABORT

    return _capi.EVENT(call)
