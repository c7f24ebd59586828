"""BLAS threads: one thread for small systems during a run by default (the
kit's policy), the caller's choice with blas_threads=, and the process's
own count restored afterwards. With a BLAS that has no thread setting (the
reference BLAS, as `make test-reference-blas` runs) nothing is set."""

import numpy as np
import pytest

import kestrel
import kestrel.scipy
from scipy.integrate import solve_ivp as scipy_solve_ivp

THREADED = kestrel.blas_threads() is not None


def run_seeing_threads(n, **kwargs):
    """The BLAS thread counts that f saw during a short run of n decays."""
    seen = set()

    def fun(t, y):
        seen.add(kestrel.blas_threads())
        return -y
    r = kestrel.solve_ivp(fun, (0.0, 0.1), np.ones(n), method="SENGL", **kwargs)
    assert r.success
    return seen


@pytest.fixture
def three_threads():
    previous = kestrel.set_blas_threads(3)
    yield
    if previous is not None:
        kestrel.set_blas_threads(previous)


@pytest.mark.skipif(not THREADED, reason="the loaded BLAS has no thread setting (reference BLAS)")
def test_policy_and_overrides(three_threads):
    assert kestrel.blas_threads() == 3
    assert run_seeing_threads(3) == {1}                       # small: one thread
    assert run_seeing_threads(3, blas_threads=2) == {2}       # the caller's count
    assert run_seeing_threads(3, blas_threads=None) == {3}    # left alone
    assert run_seeing_threads(kestrel.SMALL_SYSTEM) == {3}    # large: the BLAS's own choice
    assert kestrel.blas_threads() == 3                        # restored after each run
    seen = set()
    scipy_solve_ivp(lambda t, y: (seen.add(kestrel.blas_threads()), -y)[1], (0.0, 0.1), [1.0],
                    method=kestrel.scipy.SROSN)
    assert seen == {1} and kestrel.blas_threads() == 3


@pytest.mark.skipif(not THREADED, reason="the loaded BLAS has no thread setting (reference BLAS)")
def test_restored_after_an_exception(three_threads):
    def fun(t, y):
        raise RuntimeError("stop")
    with pytest.raises(RuntimeError):
        kestrel.solve_ivp(fun, (0.0, 1.0), [1.0], method="SROSN")
    assert kestrel.blas_threads() == 3


@pytest.mark.skipif(THREADED, reason="the loaded BLAS has a thread setting")
def test_without_a_thread_setting_nothing_is_set():
    assert kestrel.set_blas_threads(2) is None
    assert run_seeing_threads(3) == {None}


def test_bad_counts():
    for bad in (0, -1, 1.5, True, "2"):
        with pytest.raises(ValueError, match="blas_threads"):
            kestrel.set_blas_threads(bad)
