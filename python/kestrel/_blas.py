"""BLAS threads: the thread count of whichever BLAS the process has loaded.

A threaded BLAS makes small problems many times slower: the stiff methods'
vector operations and inversions are far too small to share out, and the
threads' start-up and spinning cost more than the work. The kit's policy is
"auto": one thread below SMALL_SYSTEM equations, the BLAS's own choice from
there on. solve_ivp applies it for the length of each run and restores the
count afterwards; `blas_threads=` overrides it per run, and
set_blas_threads() sets the count for the whole process.

The setters are looked up by name in the loaded BLAS, so that Kestrel links
none of them: OpenBLAS (openblas_set_num_threads) and BLIS
(bli_thread_set_num_threads). The reference BLAS has no threads, and then
nothing is set. The count is process-wide: it applies to NumPy's own use of
the same BLAS too.
"""

import contextlib
import ctypes
import os
import threading

# Below this many equations a run takes one BLAS thread by default: the
# stiff step's work is three inversions of an n x n matrix, which a threaded
# BLAS speeds up only from a few hundred equations on. The kit's crossover
# (kestrel::host::blas_thread_crossover, measured in BENCHMARKS.md, "BLAS
# threads"); the C interface does not publish it, so it is repeated here.
SMALL_SYSTEM = 512

_lock = threading.Lock()
_setter = None
_getter = None
_searched = False


def _find():
    """The BLAS's (set, get) thread functions, or (None, None)."""
    global _setter, _getter, _searched
    if _searched:
        return _setter, _getter
    _searched = True
    from . import _capi  # the solver libraries, and so their BLAS, are loaded by now

    candidates = []
    for path in list(_capi.libraries.solver_paths.values()) + [None]:
        try:
            candidates.append(ctypes.CDLL(path))
        except OSError:
            pass
    for name in ("libblas.so.3", "libopenblas.so.0", "libblis.so.4"):
        try:
            candidates.append(ctypes.CDLL(name, mode=os.RTLD_NOLOAD | os.RTLD_LOCAL))
        except (OSError, AttributeError):
            pass
    for lib in candidates:
        for set_name, get_name in (("openblas_set_num_threads", "openblas_get_num_threads"),
                                   ("bli_thread_set_num_threads", "bli_thread_get_num_threads")):
            setter = getattr(lib, set_name, None)
            getter = getattr(lib, get_name, None)
            if setter is not None and getter is not None:
                setter.restype = None
                setter.argtypes = [ctypes.c_int] if set_name.startswith("openblas") else [ctypes.c_long]
                getter.restype = ctypes.c_int if get_name.startswith("openblas") else ctypes.c_long
                getter.argtypes = []
                _setter, _getter = setter, getter
                return _setter, _getter
    return None, None


def blas_threads():
    """The loaded BLAS's thread count, or None when it has no thread setting
    that Kestrel knows (e.g. the reference BLAS)."""
    _, getter = _find()
    return int(getter()) if getter is not None else None


def set_blas_threads(threads):
    """Sets the loaded BLAS's thread count for the process (an int >= 1).
    Returns the previous count, or None when the BLAS has no thread setting."""
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
        raise ValueError(f"blas_threads must be an integer >= 1, not {threads!r}")
    setter, getter = _find()
    if setter is None:
        return None
    with _lock:
        previous = int(getter())
        setter(threads)
    return previous


def policy_threads(n):
    """The thread count "auto" picks for n equations: 1 below SMALL_SYSTEM,
    None (the BLAS's own choice) from there on."""
    return 1 if n < SMALL_SYSTEM else None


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
    if choice is None:
        yield
        return
    threads = policy_threads(n) if choice == "auto" else choice
    setter, getter = _find()
    if threads is None or setter is None:
        yield
        return
    with _lock:
        previous = int(getter())
        if previous != threads:
            setter(threads)
    try:
        yield
    finally:
        if previous != threads:
            with _lock:
                setter(previous)
