"""BLAS threads: the kit's policy during a run by default (one thread for
small systems, the BLAS's own choice but at most four for large ones), the
caller's choice with blas_threads=, and the process's own count restored
afterwards. With a BLAS that has no thread setting (the
reference BLAS, as `make test-reference-blas` runs) nothing is set."""

import os
import subprocess
import sys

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
    assert kestrel.blas_threads() == 3                        # restored after each run
    seen = set()
    scipy_solve_ivp(lambda t, y: (seen.add(kestrel.blas_threads()), -y)[1], (0.0, 0.1), [1.0],
                    method=kestrel.scipy.SROSN)
    assert seen == {1} and kestrel.blas_threads() == 3


SEEN_AT_THE_CROSSOVER = """
import numpy as np
import kestrel
own = kestrel.blas_threads()
seen = []
for n in (kestrel.SMALL_SYSTEM - 1, kestrel.SMALL_SYSTEM):
    s = set()
    kestrel.solve_ivp(lambda t, y: (s.add(kestrel.blas_threads()), -y)[1], (0.0, 0.01), np.ones(n),
                      method="SENGL")
    seen.append(sorted(s))
print(own, seen, kestrel.blas_threads())
"""


@pytest.mark.skipif(not THREADED, reason="the loaded BLAS has no thread setting (reference BLAS)")
def test_the_kits_policy_one_thread_below_the_crossover_then_its_own_choice_at_most_four():
    """In a process whose BLAS starts on its own choice of threads (as
    OPENBLAS_NUM_THREADS sets it): one thread just below the crossover, that
    choice at the crossover but at most four, and the count restored."""
    package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for threads in ("2", "6"):
        env = dict(os.environ, OPENBLAS_NUM_THREADS=threads, OMP_NUM_THREADS=threads,
                   PYTHONPATH=package + os.pathsep + os.environ.get("PYTHONPATH", ""))
        out = subprocess.run([sys.executable, "-c", SEEN_AT_THE_CROSSOVER], env=env, check=True,
                             capture_output=True, text=True).stdout.split(" ", 1)
        own = int(out[0])  # the BLAS may take fewer threads than asked, on fewer cores
        assert out[1].strip() == f"[[1], [{min(own, 4)}]] {own}", (threads, out)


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
