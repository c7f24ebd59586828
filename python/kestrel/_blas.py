"""BLAS threads: the thread count of the BLAS the solver libraries run on.

A threaded BLAS makes small problems many times slower: the stiff methods'
vector operations and inversions are far too small to share out, and the
threads' start-up and spinning cost more than the work. The kit's policy
(the kestrel command's --blas-threads auto) is one thread below
SMALL_SYSTEM equations and from there on the BLAS's own choice, at most
four; the C interface answers it (kestrel_blas_policy_threads), so that
its numbers live in the kit alone. solve_ivp applies it for the length of
each run and restores the count afterwards; `blas_threads=` overrides it
per run, and set_blas_threads() sets the count for the whole process.

The count is read and set through the C interface (kestrel_get_blas_threads,
kestrel_set_blas_threads), which looks the BLAS's own setter up at run time
(OpenBLAS, BLIS and others). The reference BLAS has none, and then nothing is
set. The count is process-wide: NumPy's own use of the same BLAS sees it too.
"""

import contextlib
import ctypes
import threading

from . import _capi as capi

# Below this many equations a run takes one BLAS thread by default: the
# crossover of the kit's policy (measured in BENCHMARKS.md, "BLAS threads").
SMALL_SYSTEM = capi.lib.kestrel_blas_policy_crossover()

_lock = threading.Lock()


def blas_threads():
    """The BLAS's thread count, or None when the BLAS has no run-time
    setting (e.g. the reference BLAS) or cannot tell."""
    threads = ctypes.c_int()
    if capi.lib.kestrel_get_blas_threads(capi.solvers(), ctypes.byref(threads), None, 0) != capi.OK:
        return None
    if threads.value < 1 or not _adjustable():
        return None
    return threads.value


def blas_description():
    """A line naming the BLAS the solvers run on and its thread setting."""
    text = ctypes.create_string_buffer(256)
    threads = ctypes.c_int()
    capi.check(capi.lib.kestrel_get_blas_threads(capi.solvers(), ctypes.byref(threads), text, 256),
               "BLAS threads")
    return text.value.decode("utf-8", "replace")


_adjustable_cache = None


def _adjustable():
    """Whether the BLAS's count can be set (tried once: setting the count it has)."""
    global _adjustable_cache
    if _adjustable_cache is None:
        threads = ctypes.c_int()
        capi.lib.kestrel_get_blas_threads(capi.solvers(), ctypes.byref(threads), None, 0)
        _adjustable_cache = (threads.value >= 1 and
                             capi.lib.kestrel_set_blas_threads(capi.solvers(), threads.value) == capi.OK)
    return _adjustable_cache


def _set(threads):
    capi.check(capi.lib.kestrel_set_blas_threads(capi.solvers(), threads), "BLAS threads")


def set_blas_threads(threads):
    """Sets the BLAS's thread count for the process (an int >= 1). Returns
    the previous count, or None when the BLAS has no thread setting."""
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
        raise ValueError(f"blas_threads must be an integer >= 1, not {threads!r}")
    with _lock:
        previous = blas_threads()
        if previous is None:
            return None
        _set(threads)
    return previous


def policy_threads(n):
    """The thread count "auto" picks for n >= 1 equations, the kit's: 1 below
    SMALL_SYSTEM, from there on the BLAS's own choice (its count when the
    solvers were loaded), at most four."""
    threads = ctypes.c_int()
    capi.check(capi.lib.kestrel_blas_policy_threads(capi.solvers(), int(n), ctypes.byref(threads)),
               "BLAS thread policy")
    return threads.value


def check_choice(choice):
    """Raises ValueError unless `choice` is "auto", None or an int >= 1."""
    if choice is None or choice == "auto":
        return
    if not isinstance(choice, int) or isinstance(choice, bool) or choice < 1:
        raise ValueError(f"blas_threads must be 'auto', None or an integer >= 1, not {choice!r}")


@contextlib.contextmanager
def threads_for_run(n, choice):
    """Applies `choice` ("auto", an int >= 1, or None to leave the BLAS alone)
    for a run of n equations, and restores the count afterwards."""
    check_choice(choice)
    threads = None if choice is None else policy_threads(n) if choice == "auto" else choice
    previous = None
    if threads is not None:
        with _lock:
            previous = blas_threads()
            if previous is not None and previous != threads:
                _set(threads)
            else:
                previous = None
    try:
        yield
    finally:
        if previous is not None:
            with _lock:
                _set(previous)
