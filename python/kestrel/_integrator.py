"""One integration through the C interface: the integrator handle, its
callbacks (Python adapters or compiled pointers) and the calls on it.

Every call that runs the integrator (advance, step) raises afterwards the
exception a Python callback raised during it, with its original traceback.
"""

import ctypes
from ctypes import byref, c_double, c_int, c_size_t, c_void_p

import numpy as np

from . import _callbacks, _capi, _compiled
from ._capi import check, lib

METHOD_CODES = {"SROSN": _capi.METHOD_SROSN, "SROSA": _capi.METHOD_SROSA, "SENGL": _capi.METHOD_SENGL}
METHOD_NAMES = {code: name for name, code in METHOD_CODES.items()}


def _double_pointer(a):
    """The data of a C-contiguous float64 array, as the kit's double*."""
    if a.dtype != np.float64 or not a.flags.c_contiguous:
        raise ValueError("the kit reads and writes C-contiguous float64 arrays only")
    return a.ctypes.data_as(_capi.DOUBLE_P)


def user_data_address(obj):
    """The void* that compiled callbacks receive for `obj`: a NumPy array's
    data, a ctypes object's address, an integer address, or None (NULL)."""
    if obj is None:
        return None
    if isinstance(obj, np.ndarray):
        if not obj.flags.c_contiguous:
            raise ValueError("the user data array of compiled callbacks must be C-contiguous")
        return obj.ctypes.data
    if isinstance(obj, int):
        return obj
    if isinstance(obj, ctypes.c_void_p):
        return obj.value
    try:
        return ctypes.addressof(obj)
    except TypeError:
        raise TypeError("user data for compiled callbacks must be a NumPy array, a ctypes object or an "
                        f"integer address, not {type(obj).__name__}") from None


class Integrator:
    """An integrator of the C interface with Python or compiled callbacks.

    fun, jac, dfdt: Python callables (fun(t, y) -> n values; jac(t, y) -> n x n;
    dfdt(t, y) -> n values), compiled callbacks (see kestrel._compiled), or
    for jac a constant array; jac and dfdt may be None (forward differences).
    The problem is autonomous (the C API's autonomous form, no time passed)
    for SROSA with Python callbacks, or when a compiled fun has the
    autonomous type."""

    def __init__(self, method, fun, t0, y0, jac=None, dfdt=None, user_data=None):
        self._handle = None
        self.guard = _callbacks.Guard()
        self._keep = []  # callbacks and user data the kit may call or read
        y0 = np.ascontiguousarray(y0, dtype=float)
        n = y0.shape[0]
        self.n = n
        code = METHOD_CODES.get(method, method)

        # A compiled fun of the autonomous type makes the problem autonomous;
        # Python callbacks are autonomous (called with t = nan) under SROSA.
        f_compiled = _compiled.compiled(fun, ("rhs", "autonomous_rhs"), "fun")
        if f_compiled is None and not callable(fun):
            raise TypeError(f"fun must be callable or a compiled callback, not {type(fun).__name__}")
        if f_compiled is not None:
            self.autonomous = f_compiled.role == "autonomous_rhs"
            if code == _capi.METHOD_SROSA and not self.autonomous:
                raise TypeError("SROSA integrates autonomous problems: its compiled fun must have the type "
                                f"'{_capi.SIGNATURES['autonomous_rhs']}' (no time)")
        else:
            self.autonomous = code == _capi.METHOD_SROSA
        self.compiled_rhs = f_compiled is not None
        self._user_data = user_data  # kept alive while the kit may pass its address
        self._user_address = user_data_address(user_data)
        f_ptr = self._rhs(fun, f_compiled)
        jac_ptr = self._jacobian(jac)
        dfdt_ptr = None if self.autonomous else self._time_derivative(dfdt)
        if self.autonomous and dfdt is not None:
            raise ValueError("an autonomous problem has no df/dt: leave dfdt out")
        user = self._user_address

        handle = c_void_p()
        if self.autonomous:
            check(lib.kestrel_integrator_new_autonomous(
                byref(handle), _capi.solvers(), code, n, f_ptr, jac_ptr, user, float(t0),
                _double_pointer(y0)), "making the integrator")
        else:
            check(lib.kestrel_integrator_new(
                byref(handle), _capi.solvers(), code, n, f_ptr, jac_ptr, dfdt_ptr, user, float(t0),
                _double_pointer(y0)), "making the integrator")
        self._handle = handle

    # -- callbacks --------------------------------------------------------

    def _take_user_data(self, c, what):
        """Compiled callbacks share the integrator's one user-data pointer."""
        if c.user_data is None:
            return
        if self._user_address is None:
            self._user_address = c.user_data
        elif self._user_address != c.user_data:
            raise ValueError(f"{what} carries user data that differs from the other callbacks'; "
                             "the kit passes one pointer to f, the Jacobian and df/dt")

    def _rhs(self, fun, c):
        if c is not None:
            self._take_user_data(c, "fun")
            self._keep.append(c)
            return (_capi.AUTONOMOUS_RHS if self.autonomous else _capi.RHS)(c.address)
        cb = _callbacks.vector_callback(fun, self.n, self.guard, "fun", self.autonomous)
        self._keep.append(cb)
        return cb

    def _jacobian(self, jac):
        prototype = _capi.AUTONOMOUS_JACOBIAN if self.autonomous else _capi.JACOBIAN
        if jac is None:
            return prototype()
        c = _compiled.compiled(jac, "autonomous_jacobian" if self.autonomous else "jacobian", "jac")
        if c is not None:
            self._take_user_data(c, "jac")
            self._keep.append(c)
            return prototype(c.address)
        cb = _callbacks.matrix_callback(jac, self.n, self.guard, "jac", self.autonomous)
        self._keep.append(cb)
        return cb

    def _time_derivative(self, dfdt):
        if dfdt is None:
            return _capi.TIME_DERIVATIVE()
        c = _compiled.compiled(dfdt, "time_derivative", "dfdt")
        if c is not None:
            self._take_user_data(c, "dfdt")
            self._keep.append(c)
            return _capi.TIME_DERIVATIVE(c.address)
        cb = _callbacks.vector_callback(dfdt, self.n, self.guard, "dfdt")
        self._keep.append(cb)
        return cb

    # -- options ----------------------------------------------------------

    def set_tolerances(self, atol, rtol):
        atol = np.ascontiguousarray(np.atleast_1d(atol), dtype=float)
        rtol = np.ascontiguousarray(np.atleast_1d(rtol), dtype=float)
        check(lib.kestrel_set_tolerance_vectors(self._handle, _double_pointer(atol), atol.size,
                                                _double_pointer(rtol), rtol.size), "tolerances")

    def set_initial_step(self, h0):
        check(lib.kestrel_set_initial_step(self._handle, float(h0)), "first_step")

    def set_step_bounds(self, hmin, hmax):
        check(lib.kestrel_set_step_bounds(self._handle, float(hmin), float(hmax)), "min_step/max_step")

    def set_max_steps(self, max_steps):
        check(lib.kestrel_set_max_steps(self._handle, int(max_steps)), "max_steps")

    def keep_solution(self, keep=True):
        check(lib.kestrel_keep_solution(self._handle, 1 if keep else 0), "keeping the solution")

    def record_steps(self, record=True):
        """Starts (or stops) the kit's record of every accepted step's t and y."""
        check(lib.kestrel_record_steps(self._handle, 1 if record else 0), "recording the steps")

    def recorded_steps(self, t0=None, y0=None):
        """The recorded steps as (t, y): k + 1 times and a (k + 1) x n array
        when (t0, y0) is given to head them, else k and k x n. Copied by one
        call into arrays of exactly the record's size."""
        count = c_size_t()
        check(lib.kestrel_recorded_step_count(self._handle, byref(count)), "recorded steps")
        head = 0 if t0 is None else 1
        ts = np.empty(head + count.value)
        ys = np.empty((head + count.value, self.n))
        if head:
            ts[0] = t0
            ys[0] = y0
        if count.value:
            check(lib.kestrel_recorded_steps(self._handle, _double_pointer(ts[head:]),
                                             _double_pointer(ys[head:]), count.value), "recorded steps")
        return ts, ys

    def set_observer(self, observer):
        self._keep.append(observer)
        check(lib.kestrel_set_observer(self._handle, observer, None), "observer")

    def add_event(self, g, direction, terminal_after, what, user_data=None):
        c = _compiled.compiled(g, "event", what)
        if c is not None:
            cb = _capi.EVENT(c.address)
            user = c.user_data if c.user_data is not None else self._user_address
            self._keep.append(c)
        else:
            if not callable(g):
                raise TypeError(f"{what} must be callable or a compiled callback")
            cb = _callbacks.event_callback(g, self.n, self.guard, what)
            user = None
        self._keep.append(cb)
        index = c_size_t()
        code = lib.kestrel_add_event(self._handle, cb, user, int(direction), int(terminal_after),
                                     byref(index))
        self.guard.raise_error()  # g is evaluated at once at the current state
        check(code, what)
        return index.value

    # -- running ----------------------------------------------------------

    def _ran(self, code, what):
        """After a run: a callback's exception first, then any failed call.
        Returns True when the run ended normally, False when it stopped."""
        self.guard.raise_error()
        if code == _capi.OK:
            return True
        if code == _capi.ERROR_STOPPED:
            reason, _, message = self.stop()
            if reason == _capi.STOP_ABORTED:
                # A compiled callback (or a Python one that kept no
                # exception) ended the run: that is an error, not a result.
                raise _capi.KestrelError(f"the run was aborted: {message}")
            return False
        check(code, what)

    def advance_to(self, t_end):
        return self._ran(lib.kestrel_advance_to(self._handle, float(t_end)), "advance_to")

    def advance_to_times(self, times):
        times = np.ascontiguousarray(times, dtype=float)
        out = np.empty((times.size, self.n))
        written = c_size_t()
        ok = self._ran(lib.kestrel_advance_to_times(self._handle, _double_pointer(times), times.size,
                                                    _double_pointer(out), byref(written)),
                       "advance_to_times")
        return ok, out[:written.value]

    def step(self, t_end):
        return self._ran(lib.kestrel_step(self._handle, float(t_end)), "step")

    # -- reading ----------------------------------------------------------

    def state(self):
        t, h = c_double(), c_double()
        y = np.empty(self.n)
        check(lib.kestrel_get_state(self._handle, byref(t), _double_pointer(y), byref(h)), "state")
        return t.value, y, h.value

    def method(self):
        m = c_int()
        check(lib.kestrel_get_method(self._handle, byref(m)), "method")
        return METHOD_NAMES.get(m.value, str(m.value))

    def dense(self, t, out=None):
        out = np.empty(self.n) if out is None else out
        check(lib.kestrel_dense(self._handle, float(t), _double_pointer(out)), "dense output")
        return out

    def step_interval(self):
        t0, t1 = c_double(), c_double()
        check(lib.kestrel_step_interval(self._handle, byref(t0), byref(t1)), "step interval")
        return t0.value, t1.value

    def solution(self, t, out=None):
        out = np.empty(self.n) if out is None else out
        check(lib.kestrel_solution(self._handle, float(t), _double_pointer(out)), "solution")
        return out

    def solution_interval(self):
        a, b = c_double(), c_double()
        check(lib.kestrel_solution_interval(self._handle, byref(a), byref(b)), "solution interval")
        return a.value, b.value

    def event_hits(self):
        count = c_size_t()
        check(lib.kestrel_event_hit_count(self._handle, byref(count)), "event hits")
        hits = []
        event, t = c_size_t(), c_double()
        for k in range(count.value):
            y = np.empty(self.n)
            check(lib.kestrel_event_hit(self._handle, k, byref(event), byref(t), _double_pointer(y)),
                  "event hit")
            hits.append((event.value, t.value, y))
        return hits

    def statistics(self):
        s = _capi.Statistics()
        check(lib.kestrel_get_statistics(self._handle, byref(s), ctypes.sizeof(s)), "statistics")
        return s

    def stop(self):
        """(reason code, event index or None, message) of the last run."""
        reason, event = c_int(), c_size_t()
        check(lib.kestrel_get_stop(self._handle, byref(reason), byref(event)), "stop reason")
        message = (lib.kestrel_stop_message(self._handle) or b"").decode("utf-8", "replace")
        return reason.value, (event.value if reason.value == _capi.STOP_EVENT else None), message

    def __del__(self):
        handle, self._handle = self._handle, None
        if handle and lib is not None:  # (at interpreter exit the module may be torn down first)
            lib.kestrel_integrator_free(handle)
