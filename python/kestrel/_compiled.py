"""Compiled callbacks: numba cfuncs, ctypes function pointers and
scipy.LowLevelCallable objects, handed to the kit as C function pointers so
that the integration loop runs in C without entering Python.

Each must have the C type of its role (kestrel.SIGNATURES), checked here from
the object's own declaration: a pointer whose type cannot be checked is
refused rather than called with the wrong arguments.
"""

import ctypes
import functools
import re

from . import _capi

_PyCFuncPtr = ctypes.CFUNCTYPE(ctypes.c_void_p).__bases__[0]

_capsule_name = ctypes.pythonapi.PyCapsule_GetName
_capsule_name.restype = ctypes.c_char_p
_capsule_name.argtypes = [ctypes.py_object]
_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_capsule_context = ctypes.pythonapi.PyCapsule_GetContext
_capsule_context.restype = ctypes.c_void_p
_capsule_context.argtypes = [ctypes.py_object]


class Compiled:
    """A compiled callback: its address, the user data it carries (or None)
    and the objects that must stay alive while the kit may call it."""

    __slots__ = ("address", "user_data", "keep", "role")

    def __init__(self, address, user_data, keep, role):
        self.address = address
        self.user_data = user_data
        self.keep = keep
        self.role = role


def _typename(item):
    """A ctypes type's C name as scipy.LowLevelCallable writes it."""
    if item is None:
        return "void"
    if item is ctypes.c_void_p:
        return "void *"
    name = item.__name__
    level = 0
    while name.startswith("LP_"):
        level += 1
        name = name[3:]
    if name.startswith("c_"):
        name = name[2:]
    return name + (" " + "*" * level if level else "")


def _ctypes_signature(restype, argtypes):
    return _signature_of(restype, tuple(argtypes))


@functools.lru_cache(maxsize=256)
def _signature_of(restype, argtypes):
    return f"{_typename(restype)} ({', '.join(_typename(a) for a in argtypes)})"


@functools.lru_cache(maxsize=256)
def normalise(signature):
    """A C signature without const qualifiers and with one space where C allows
    any: 'int (int, double, const double*, double *, void*)' ->
    'int (int, double, double *, double *, void *)'."""
    s = re.sub(r"\bconst\b", " ", signature)
    s = re.sub(r"\s*\*", " *", s)
    s = re.sub(r"\*\s+\*", "**", s)
    s = re.sub(r"\s*([(),])\s*", r"\1", s)
    s = re.sub(r"\s+", " ", s).strip()
    return s.replace(",", ", ").replace("(", " (", 1).replace("  ", " ")


def _check(signature, roles, what):
    """The role among `roles` whose C type `signature` has."""
    for role in roles:
        if normalise(signature) == normalise(_capi.SIGNATURES[role]):
            return role
    expected = " or ".join(f"'{_capi.SIGNATURES[r]}'" for r in roles)
    raise TypeError(f"{what} is a compiled callback of type '{signature}'; it must be {expected}")


def _is_numba_cfunc(obj):
    return type(obj).__module__.startswith("numba") and hasattr(obj, "address") and hasattr(obj, "ctypes")


def _is_low_level_callable(obj):
    return type(obj).__name__ == "LowLevelCallable" and type(obj).__module__.startswith("scipy")


def compiled(obj, roles, what):
    """The Compiled form of `obj` when it is a compiled callback whose C type is
    that of one of `roles` (names in kestrel.SIGNATURES), None when it is a
    Python callable (or anything else, which the caller handles). A compiled
    callback of another type is a TypeError."""
    if isinstance(roles, str):
        roles = (roles,)
    if _is_numba_cfunc(obj):
        fn = obj.ctypes
        role = _check(_ctypes_signature(fn.restype, fn.argtypes), roles, what)
        return Compiled(obj.address, None, obj, role)
    if isinstance(obj, _PyCFuncPtr):
        if obj.argtypes is None:
            raise TypeError(f"{what} is a ctypes function without argtypes, so its C type cannot be checked: "
                            f"set its argtypes and restype, or cast it, e.g. "
                            f"ctypes.cast(fn, kestrel.callback_types['{roles[0]}'])")
        role = _check(_ctypes_signature(obj.restype, obj.argtypes), roles, what)
        address = ctypes.cast(obj, ctypes.c_void_p).value
        if not address:
            raise ValueError(f"{what} is a NULL function pointer")
        return Compiled(address, None, obj, role)
    if _is_low_level_callable(obj):
        capsule = tuple.__getitem__(obj, 0)
        name = _capsule_name(capsule)
        role = _check(name.decode() if name else "", roles, what)
        address = _capsule_pointer(capsule, name)
        return Compiled(address, _capsule_context(capsule), obj, role)
    return None
