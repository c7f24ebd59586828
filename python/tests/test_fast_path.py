"""The fast path: f, the Jacobian and events as compiled callbacks (numba
cfuncs, ctypes function pointers into a C library, scipy.LowLevelCallable),
which the kit calls directly, with no Python call per evaluation."""

import ctypes
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
from scipy import LowLevelCallable
from scipy.integrate import solve_ivp as scipy_solve_ivp

import kestrel
import kestrel.scipy
from kestrel import _capi, problems
from kestrel._integrator import Integrator

HERE = os.path.dirname(os.path.abspath(__file__))
ROBER = problems.get("rober")
RUN = dict(rtol=1e-6, atol=ROBER.atol(1e-6))


@pytest.fixture(scope="module")
def clib(tmp_path_factory):
    """compiled_callbacks.c built as a shared library with the C compiler
    the project builds with."""
    cc = shutil.which("cc") or shutil.which("gcc")
    assert cc, "the project's build needs a C compiler (tools/packages.txt)"
    out = str(tmp_path_factory.mktemp("callbacks") / "libcallbacks.so")
    subprocess.run([cc, "-std=c99", "-O2", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", "-o", out,
                    os.path.join(HERE, "compiled_callbacks.c"), "-lm"], check=True)
    lib = ctypes.CDLL(out)
    types = kestrel.callback_types
    declared = {}
    for name, role in (("rober_rhs", "rhs"), ("rober_jacobian", "jacobian"), ("decay_rhs", "rhs"),
                       ("half_event", "event"), ("refusing_rhs", "rhs"),
                       ("rober_autonomous_rhs", "autonomous_rhs"),
                       ("rober_autonomous_jacobian", "autonomous_jacobian")):
        declared[name] = ctypes.cast(getattr(lib, name), types[role])
    declared["lib"] = lib
    return declared


def python_run(method="SROSN", **kwargs):
    return kestrel.solve_ivp(ROBER.fun, ROBER.t_span, ROBER.y0, method=method, jac=ROBER.jac, **RUN, **kwargs)


class PythonCalls:
    """Counts the Python functions called while it is active."""

    def __enter__(self):
        self.calls = 0

        def profile(frame, event, arg):
            if event == "call":
                self.calls += 1
        sys.setprofile(profile)
        return self

    def __exit__(self, *exc):
        sys.setprofile(None)


def test_ctypes_pointers_take_the_same_steps_as_python_callbacks(clib):
    """The C functions compute f and J with the same operations as the
    Python ones, so the two runs agree to the bit."""
    reference = python_run()
    r = kestrel.solve_ivp(clib["rober_rhs"], ROBER.t_span, ROBER.y0, method="SROSN", jac=clib["rober_jacobian"],
                          **RUN)
    assert r.success
    np.testing.assert_array_equal(r.t, reference.t)
    np.testing.assert_array_equal(r.y, reference.y)
    assert (r.nfev, r.njev, r.nlu) == (reference.nfev, reference.njev, reference.nlu)
    # A C function declared through its argtypes and restype works the same.
    f = clib["lib"].rober_rhs
    f.restype, f.argtypes = ctypes.c_int, [ctypes.c_int, ctypes.c_double, ctypes.POINTER(ctypes.c_double),
                                           ctypes.POINTER(ctypes.c_double), ctypes.c_void_p]
    r2 = kestrel.solve_ivp(f, ROBER.t_span, ROBER.y0, method="SROSN", jac=clib["rober_jacobian"], **RUN)
    np.testing.assert_array_equal(r2.y, reference.y)


def test_no_python_call_per_evaluation_or_step(clib):
    """The run enters Python a fixed number of times, not once per f
    evaluation, and with t_eval=None not once per step either: the kit
    records the steps and hands them over in one call."""
    for t_end in (1e5, 1e11):
        with PythonCalls() as counter:
            r = kestrel.solve_ivp(clib["rober_rhs"], (0.0, t_end), ROBER.y0, method="SROSN",
                                  jac=clib["rober_jacobian"], t_eval=[t_end], **RUN)
        assert r.success and r.nfev > 10000
        assert counter.calls < 300, counter.calls
    with PythonCalls() as counter:
        r = kestrel.solve_ivp(clib["rober_rhs"], ROBER.t_span, ROBER.y0, method="SROSN",
                              jac=clib["rober_jacobian"], **RUN)
    assert r.t.size > 1000
    assert counter.calls < 300, counter.calls


def observing(monkeypatch):
    """(t, y) of every step as an observer sees it, for the runs of
    solve_ivp that record their steps: the observer goes on beside the record."""
    seen = []
    record = Integrator.record_steps

    def observe(n, t, y, user):
        seen.append((t, np.ctypeslib.as_array(ctypes.cast(y, ctypes.POINTER(ctypes.c_double)), (n,)).copy()))
        return 0

    def record_and_observe(self, on=True):
        self.set_observer(_capi.OBSERVER(observe))
        record(self, on)
    monkeypatch.setattr(Integrator, "record_steps", record_and_observe)
    return seen


def same_bits(a, b):
    a, b = np.ascontiguousarray(a, dtype=float), np.ascontiguousarray(b, dtype=float)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def test_recorded_steps_are_the_observed_ones_bit_for_bit(clib, monkeypatch):
    """t_eval=None: the start, then every step's t and y from the kit's
    record, the same bits as an observer is given, on compiled and Python
    callbacks, stiff and explicit methods, forwards, backwards and up to a
    terminal event."""
    vdpol = problems.get("vdpol")
    k = np.array([1.0])
    cases = {
        "rober, SROSN, ctypes": lambda: kestrel.solve_ivp(
            clib["rober_rhs"], ROBER.t_span, ROBER.y0, method="SROSN", jac=clib["rober_jacobian"], **RUN),
        "rober, SROSA, ctypes, autonomous": lambda: kestrel.solve_ivp(
            clib["rober_autonomous_rhs"], ROBER.t_span, ROBER.y0, method="SROSA",
            jac=clib["rober_autonomous_jacobian"], **RUN),
        "vdpol, SROSN, Python": lambda: kestrel.solve_ivp(
            vdpol.fun, vdpol.t_span, vdpol.y0, method="SROSN", jac=vdpol.jac, rtol=1e-5, atol=vdpol.atol(1e-5)),
        "decay, SENGL, a terminal event": lambda: kestrel.solve_ivp(
            clib["decay_rhs"], (0.0, 5.0), [1.0], method="SENGL", args=(k,), rtol=1e-8, atol=1e-10,
            events=kestrel.Event(clib["half_event"], terminal=True, direction=-1)),
        "oscillator, SENGL, Python, backwards": lambda: kestrel.solve_ivp(
            lambda t, y: [y[1], -y[0]], (10.0, -5.0), [1.0, 0.0], method="SENGL", rtol=1e-8, atol=1e-10),
    }
    for name, run in cases.items():
        with monkeypatch.context() as m:
            seen = observing(m)
            r = run()
        assert r.success, (name, r.message)
        assert len(seen) > 5, name
        assert r.t.size == len(seen) + 1, name
        assert same_bits(r.t[1:], [t for t, _ in seen]), name
        assert same_bits(r.y[:, 1:], np.column_stack([y for _, y in seen])), name
    assert r.t[0] == 10.0 and r.t[-1] == -5.0


def test_low_level_callable_with_user_data(clib):
    k = np.array([2.0])
    f = LowLevelCallable(clib["decay_rhs"], ctypes.c_void_p(k.ctypes.data))
    r = kestrel.solve_ivp(f, (0.0, 1.0), [1.0, 3.0], method="SENGL", rtol=1e-10, atol=1e-12)
    # SENGL at rtol 1e-10 on this decay: within 1e-9 of exp(-2).
    np.testing.assert_allclose(r.y[:, -1], np.exp(-2.0) * np.array([1.0, 3.0]), rtol=1e-9)
    # The same user data through args (an array whose address the callbacks get).
    r2 = kestrel.solve_ivp(clib["decay_rhs"], (0.0, 1.0), [1.0, 3.0], method="SENGL", args=(k,),
                           rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(r2.y, r.y)


def test_compiled_events_and_autonomous_problems(clib):
    event = kestrel.Event(clib["half_event"], terminal=True, direction=-1)
    k = np.array([1.0])
    r = kestrel.solve_ivp(clib["decay_rhs"], (0.0, 5.0), [1.0], method="SROSN", args=(k,), events=event,
                          rtol=1e-10, atol=1e-12)
    assert r.status == 1 and r.t[-1] == pytest.approx(math.log(2.0), abs=1e-8)
    # An autonomous compiled f (no time) runs SROSA, and "auto" picks it for a stiff problem.
    reference = python_run("SROSA")
    for method in ("SROSA", "auto"):
        r = kestrel.solve_ivp(clib["rober_autonomous_rhs"], ROBER.t_span, ROBER.y0, method=method,
                              jac=clib["rober_autonomous_jacobian"], **RUN)
        assert r.method == "SROSA"
        np.testing.assert_array_equal(r.y, reference.y)


def test_compiled_callbacks_under_scipy(clib):
    reference = python_run()
    r = scipy_solve_ivp(clib["rober_rhs"], ROBER.t_span, ROBER.y0, method=kestrel.scipy.SROSN,
                        jac=clib["rober_jacobian"], **RUN)
    np.testing.assert_array_equal(r.y, reference.y)


def test_compiled_refusal_and_abort(clib):
    r = kestrel.solve_ivp(clib["refusing_rhs"], (0.0, 5.0), [1.0], method="SENGL")
    assert r.status == -1 and "refused" in r.message and r.y[0, -1] >= 0.5
    with pytest.raises(kestrel.KestrelError, match="aborted"):
        kestrel.solve_ivp(clib["refusing_rhs"], (11.0, 20.0), [1.0], method="SENGL")


def test_wrong_types_are_refused(clib):
    with pytest.raises(TypeError, match="'int \\(int, double, double \\*, double \\*, void \\*\\)'"):
        kestrel.solve_ivp(clib["rober_rhs"], ROBER.t_span, ROBER.y0, method="SROSN",
                          jac=clib["rober_autonomous_jacobian"])
    with pytest.raises(TypeError, match="without argtypes"):
        kestrel.solve_ivp(clib["lib"].decay_rhs, (0.0, 1.0), [1.0])
    with pytest.raises(TypeError, match="SROSA integrates autonomous problems"):
        kestrel.solve_ivp(clib["rober_rhs"], ROBER.t_span, ROBER.y0, method="SROSA")
    wrong = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(lambda t: t)
    with pytest.raises(TypeError, match="compiled callback of type 'double \\(double\\)'"):
        kestrel.solve_ivp(wrong, (0.0, 1.0), [1.0])


numba = pytest.importorskip("numba", reason="numba is not installed (Debian: python3-numba); the numba "
                                            "cfunc tests need it")


def test_numba_cfuncs_take_the_same_steps_as_python_callbacks():
    f, jac = problems.compiled("rober")
    reference = python_run()
    r = kestrel.solve_ivp(f, ROBER.t_span, ROBER.y0, method="SROSN", jac=jac, **RUN)
    np.testing.assert_array_equal(r.t, reference.t)
    np.testing.assert_array_equal(r.y, reference.y)
    with PythonCalls() as counter:
        r = kestrel.solve_ivp(f, ROBER.t_span, ROBER.y0, method="SROSN", jac=jac, t_eval=[ROBER.t_span[1]],
                              **RUN)
    assert r.nfev > 10000 and counter.calls < 300


def test_numba_for_every_problem_and_event():
    for name in problems.NAMES:
        p = problems.get(name)
        for method, autonomous in (("SROSN", False), ("SROSA", True)):
            f, jac = problems.compiled(name, autonomous)
            ours = kestrel.solve_ivp(f, p.t_span, p.y0, method=method, jac=jac, rtol=1e-5, atol=p.atol(1e-5))
            py = kestrel.solve_ivp(p.fun, p.t_span, p.y0, method=method, jac=p.jac, rtol=1e-5,
                                   atol=p.atol(1e-5))
            np.testing.assert_array_equal(ours.y, py.y)

    @numba.cfunc(kestrel.numba_signature("event"))
    def y2_peak(n, t, y, value, user):
        value[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] + 3e7 * y[1] * y[1]  # -y2', zero at y2's maximum
        return 0
    f, jac = problems.compiled("rober")
    r = kestrel.solve_ivp(f, (0.0, 1.0), ROBER.y0, method="SROSN", jac=jac, events=y2_peak, **RUN)
    assert len(r.t_events[0]) == 1
    # y2 peaks near t = 0.0044 at 3.65e-5 (Hairer and Wanner, Fig. IV.1.3).
    assert 0.002 < r.t_events[0][0] < 0.01
    assert r.y_events[0][0][1] == pytest.approx(3.65e-5, rel=0.01)

    @numba.cfunc(numba.types.double(numba.types.double))
    def wrong(x):
        return x
    with pytest.raises(TypeError, match="must be 'int \\(int, double, double \\*, double \\*, void \\*\\)'"):
        kestrel.solve_ivp(wrong, (0.0, 1.0), [1.0])


def test_compiled_runs_on_python_threads(clib):
    """ctypes lets go of the GIL inside the kit, and compiled callbacks need
    none: integrations on separate Python threads run side by side, and each
    gives the bits of a run alone."""
    import threading
    alone = kestrel.solve_ivp(clib["rober_rhs"], ROBER.t_span, ROBER.y0, method="SROSN",
                              jac=clib["rober_jacobian"], t_eval=[ROBER.t_span[1]], **RUN)
    results = [None] * 6

    def run(k):
        results[k] = kestrel.solve_ivp(clib["rober_rhs"], ROBER.t_span, ROBER.y0, method="SROSN",
                                       jac=clib["rober_jacobian"], t_eval=[ROBER.t_span[1]], **RUN).y
    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for y in results:
        np.testing.assert_array_equal(y, alone.y)
