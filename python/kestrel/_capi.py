"""ctypes declarations of the host kit's C interface (include/kestrel/host.h)."""

import ctypes
from ctypes import POINTER, c_char_p, c_double, c_int, c_int64, c_size_t, c_void_p

from . import _library

ABI_VERSION = 1

# Error codes.
OK = 0
ERROR_NULL = 1
ERROR_ARGUMENT = 2
ERROR_LOAD = 3
ERROR_UNAVAILABLE = 4
ERROR_STATE = 5
ERROR_RANGE = 6
ERROR_STOPPED = 7
ERROR_MEMORY = 8
ERROR_INTERNAL = 9

# Callback return values.
CALLBACK_OK = 0
CALLBACK_REFUSE = 1
CALLBACK_ABORT = -1

# Methods.
METHOD_SROSN = 1
METHOD_SROSA = 2
METHOD_SENGL = 3
METHOD_STIFF = 4
METHOD_NONSTIFF = 5

# Stop reasons.
STOP_NONE = 0
STOP_REACHED = 1
STOP_EVENT = 2
STOP_STEP = 3
STOP_STEP_LIMIT = 4
STOP_NO_PROGRESS = 5
STOP_MINIMUM_STEP = 6
STOP_SINGULAR_MATRIX = 7
STOP_REFUSED = 8
STOP_ABORTED = 9
STOP_ZERO_WEIGHT = 10

DOUBLE_P = POINTER(c_double)

# Callback types. The pointers arrive as plain addresses (c_void_p), which
# the Python adapters turn into cached numpy views; compiled callbacks are
# passed as function pointers of these same types.
RHS = ctypes.CFUNCTYPE(c_int, c_int, c_double, c_void_p, c_void_p, c_void_p)
JACOBIAN = RHS
TIME_DERIVATIVE = RHS
AUTONOMOUS_RHS = ctypes.CFUNCTYPE(c_int, c_int, c_void_p, c_void_p, c_void_p)
AUTONOMOUS_JACOBIAN = AUTONOMOUS_RHS
EVENT = RHS
OBSERVER = ctypes.CFUNCTYPE(c_int, c_int, c_double, c_void_p, c_void_p)

# The same types as a compiled callback declares them (double* for the
# vectors): for ctypes.cast and for the checks of compiled callbacks.
PUBLIC_TYPES = {
    "rhs": ctypes.CFUNCTYPE(c_int, c_int, c_double, DOUBLE_P, DOUBLE_P, c_void_p),
    "jacobian": ctypes.CFUNCTYPE(c_int, c_int, c_double, DOUBLE_P, DOUBLE_P, c_void_p),
    "time_derivative": ctypes.CFUNCTYPE(c_int, c_int, c_double, DOUBLE_P, DOUBLE_P, c_void_p),
    "event": ctypes.CFUNCTYPE(c_int, c_int, c_double, DOUBLE_P, DOUBLE_P, c_void_p),
    "autonomous_rhs": ctypes.CFUNCTYPE(c_int, c_int, DOUBLE_P, DOUBLE_P, c_void_p),
    "autonomous_jacobian": ctypes.CFUNCTYPE(c_int, c_int, DOUBLE_P, DOUBLE_P, c_void_p),
}

# The C types of the callbacks, as a compiled callback must be declared
# (the form scipy.LowLevelCallable writes signatures in).
SIGNATURES = {
    "rhs": "int (int, double, double *, double *, void *)",
    "jacobian": "int (int, double, double *, double *, void *)",
    "time_derivative": "int (int, double, double *, double *, void *)",
    "event": "int (int, double, double *, double *, void *)",
    "autonomous_rhs": "int (int, double *, double *, void *)",
    "autonomous_jacobian": "int (int, double *, double *, void *)",
}


class Statistics(ctypes.Structure):
    _fields_ = [(name, c_int64) for name in (
        "calls", "accepted_steps", "attempts", "rejections", "halvings", "clamps",
        "rhs_evaluations", "solver_rhs_evaluations", "fd_rhs_evaluations",
        "dense_rhs_evaluations", "setup_rhs_evaluations", "jacobian_evaluations",
        "time_derivative_evaluations", "matrix_inversions", "refused_points",
        "failed_minimum_step", "failed_singular", "failed_callback", "discarded_steps")]


def _declare(lib):
    P = c_void_p  # opaque handles
    table = {
        "kestrel_version": (c_int, []),
        "kestrel_version_string": (c_char_p, []),
        "kestrel_host_abi_version": (c_int, []),
        "kestrel_last_error": (c_char_p, []),
        "kestrel_error_name": (c_char_p, [c_int]),
        "kestrel_stop_reason_name": (c_char_p, [c_int]),
        "kestrel_method_name": (c_char_p, [c_int]),
        "kestrel_solvers_load": (c_int, [POINTER(P), c_char_p]),
        "kestrel_solvers_load_files": (c_int, [POINTER(P), c_char_p, c_char_p]),
        "kestrel_solvers_have": (c_int, [P, c_int, POINTER(c_int)]),
        "kestrel_solvers_free": (None, [P]),
        "kestrel_set_blas_threads": (c_int, [P, c_int]),
        "kestrel_get_blas_threads": (c_int, [P, POINTER(c_int), ctypes.c_char_p, c_size_t]),
        "kestrel_blas_policy_threads": (c_int, [P, c_int, POINTER(c_int)]),
        "kestrel_blas_policy_crossover": (c_int, []),
        "kestrel_integrator_new": (c_int, [POINTER(P), P, c_int, c_int, RHS, JACOBIAN,
                                           TIME_DERIVATIVE, c_void_p, c_double, DOUBLE_P]),
        "kestrel_integrator_new_autonomous": (c_int, [POINTER(P), P, c_int, c_int,
                                                      AUTONOMOUS_RHS, AUTONOMOUS_JACOBIAN,
                                                      c_void_p, c_double, DOUBLE_P]),
        "kestrel_integrator_free": (None, [P]),
        "kestrel_set_tolerances": (c_int, [P, c_double, c_double]),
        "kestrel_set_tolerance_vectors": (c_int, [P, DOUBLE_P, c_size_t, DOUBLE_P, c_size_t]),
        "kestrel_set_plain_tolerance": (c_int, [P, c_double, c_double]),
        "kestrel_set_initial_step": (c_int, [P, c_double]),
        "kestrel_set_step_bounds": (c_int, [P, c_double, c_double]),
        "kestrel_set_max_steps": (c_int, [P, c_int64]),
        "kestrel_set_event_tolerance": (c_int, [P, c_double]),
        "kestrel_set_observer": (c_int, [P, OBSERVER, c_void_p]),
        "kestrel_keep_solution": (c_int, [P, c_int]),
        "kestrel_record_steps": (c_int, [P, c_int]),
        "kestrel_add_event": (c_int, [P, EVENT, c_void_p, c_int, c_int, POINTER(c_size_t)]),
        "kestrel_advance_to": (c_int, [P, c_double]),
        "kestrel_advance_to_times": (c_int, [P, DOUBLE_P, c_size_t, DOUBLE_P, POINTER(c_size_t)]),
        "kestrel_step": (c_int, [P, c_double]),
        "kestrel_reset": (c_int, [P, c_double, DOUBLE_P, c_double]),
        "kestrel_get_state": (c_int, [P, DOUBLE_P, DOUBLE_P, DOUBLE_P]),
        "kestrel_get_size": (c_int, [P, POINTER(c_int)]),
        "kestrel_get_method": (c_int, [P, POINTER(c_int)]),
        "kestrel_dense": (c_int, [P, c_double, DOUBLE_P]),
        "kestrel_step_interval": (c_int, [P, DOUBLE_P, DOUBLE_P]),
        "kestrel_solution": (c_int, [P, c_double, DOUBLE_P]),
        "kestrel_solution_interval": (c_int, [P, DOUBLE_P, DOUBLE_P]),
        "kestrel_recorded_step_count": (c_int, [P, POINTER(c_size_t)]),
        "kestrel_recorded_steps": (c_int, [P, DOUBLE_P, DOUBLE_P, c_size_t]),
        "kestrel_event_hit_count": (c_int, [P, POINTER(c_size_t)]),
        "kestrel_event_hit": (c_int, [P, c_size_t, POINTER(c_size_t), DOUBLE_P, DOUBLE_P]),
        "kestrel_get_statistics": (c_int, [P, POINTER(Statistics), c_size_t]),
        "kestrel_get_stop": (c_int, [P, POINTER(c_int), POINTER(c_size_t)]),
        "kestrel_stop_message": (c_char_p, [P]),
    }
    missing = [name for name in table if not hasattr(lib, name)]
    if missing:
        raise _library.LibraryNotFound(
            f"{lib._name} lacks {', '.join(missing)}: not the C interface this package was written for")
    for name, (restype, argtypes) in table.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


libraries = _library.load()
lib = libraries.host_c
_declare(lib)

if lib.kestrel_host_abi_version() != ABI_VERSION:
    raise _library.LibraryNotFound(
        f"{libraries.host_c_path} has C interface ABI {lib.kestrel_host_abi_version()}; "
        f"this package needs ABI {ABI_VERSION}")


class KestrelError(RuntimeError):
    """A call into the kit failed: bad arguments or state (the message names them)."""


def last_error():
    return (lib.kestrel_last_error() or b"").decode("utf-8", "replace")


def error_name(code):
    return (lib.kestrel_error_name(code) or b"unknown").decode()


def check(code, what):
    """Raises for a failed call; ValueError for bad arguments."""
    if code == OK:
        return
    message = f"{what}: {last_error() or error_name(code)}"
    if code == ERROR_ARGUMENT:
        raise ValueError(message)
    if code == ERROR_MEMORY:
        raise MemoryError(message)
    raise KestrelError(message)


def stop_reason_name(reason):
    return (lib.kestrel_stop_reason_name(reason) or b"unknown").decode()


def version_string():
    return lib.kestrel_version_string().decode()


_solvers = None


def solvers():
    """The solver libraries, loaded once per process from the folder where the
    C interface was found (or by the loader's search)."""
    global _solvers
    if _solvers is None:
        handle = c_void_p()
        paths = libraries.solver_paths
        if paths:
            code = lib.kestrel_solvers_load_files(
                ctypes.byref(handle), paths["kestrel_stiff"].encode(), paths["kestrel_rk"].encode())
        else:
            code = lib.kestrel_solvers_load(ctypes.byref(handle), None)
        check(code, "loading the solver libraries")
        _solvers = handle
    return _solvers
