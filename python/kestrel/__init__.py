"""Kestrel from Python: SciPy's solve_ivp on Kestrel's stiff Rosenbrock
methods (SROSA, SROSN) and England's explicit 4(5) pair (SENGL).

    import kestrel
    sol = kestrel.solve_ivp(fun, (t0, t1), y0, method="SROSN", rtol=1e-6, atol=1e-9)

- kestrel.solve_ivp: scipy.integrate.solve_ivp's arguments and result.
- kestrel.scipy.SROSA, SROSN, SENGL: scipy.integrate.OdeSolver classes for
  SciPy's own solve_ivp.
- Compiled callbacks (numba cfunc, ctypes function pointers,
  scipy.LowLevelCallable) of the C types in kestrel.SIGNATURES keep the
  whole integration loop in C.
- kestrel.DomainError: raised in a callback, refuses the point (the step
  is retried smaller).

The package is a ctypes binding of the host kit's C interface
(libkestrel_host_c); see docs/python.md.
"""

from . import _capi
from ._blas import SMALL_SYSTEM, blas_description, blas_threads, set_blas_threads
from ._callbacks import DomainError
from ._capi import SIGNATURES, KestrelError
from ._ivp import METHODS, Event, OdeResult, Solution, solve_ivp
from ._library import LibraryNotFound

__version__ = "0.1.0"

# The ctypes function types of the callbacks, by role (for ctypes.cast and
# for declaring C functions loaded with ctypes).
callback_types = dict(_capi.PUBLIC_TYPES)


def numba_signature(role):
    """The numba signature of a compiled callback, e.g.
    @numba.cfunc(kestrel.numba_signature("rhs")) for
    int rhs(int n, double t, const double* y, double* dydt, void* user_data)."""
    from numba import types

    p = types.CPointer(types.double)
    shapes = {
        "rhs": (types.intc, types.double, p, p, types.voidptr),
        "jacobian": (types.intc, types.double, p, p, types.voidptr),
        "time_derivative": (types.intc, types.double, p, p, types.voidptr),
        "event": (types.intc, types.double, p, p, types.voidptr),
        "autonomous_rhs": (types.intc, p, p, types.voidptr),
        "autonomous_jacobian": (types.intc, p, p, types.voidptr),
    }
    if role not in shapes:
        raise ValueError(f"role must be one of {sorted(shapes)}")
    return types.intc(*shapes[role])


def library_version():
    """The version of the loaded C library ("major.minor.patch")."""
    return _capi.version_string()


def library_path():
    """The file of the loaded C interface, and how it was found."""
    return _capi.libraries.host_c_path, _capi.libraries.origin


__all__ = ["solve_ivp", "OdeResult", "Solution", "Event", "DomainError", "KestrelError", "LibraryNotFound",
           "METHODS", "SIGNATURES", "callback_types", "numba_signature", "blas_threads", "set_blas_threads",
           "blas_description",
           "SMALL_SYSTEM", "library_version", "library_path", "__version__"]
