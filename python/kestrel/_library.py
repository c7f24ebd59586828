"""Finding and loading Kestrel's shared libraries.

The package needs three of them: the host kit's C API (libkestrel_host_c)
and the two solver libraries it drives (libkestrel_stiff, libkestrel_rk).
They are looked for, in this order:

1. the folder named by the environment variable KESTREL_LIBRARY_DIR (only
   there, when it is set);
2. the package's own ``_libs`` folder, where ``pip install python/`` puts the
   copies it carries;
3. the build tree's ``build/lib``, when the package is imported from a source
   checkout (``PYTHONPATH=python``);
4. the dynamic loader's search by name (an installed kit in a system folder
   or on LD_LIBRARY_PATH).

The solver libraries are loaded from the folder where the C API was found.
"""

import ctypes
import ctypes.util
import os

HOST_C = "kestrel_host_c"
SOLVERS = ("kestrel_stiff", "kestrel_rk")

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFound(ImportError):
    """Kestrel's shared libraries were not found where the package looks."""


def _file_in(folder, name):
    """The library file for `name` in `folder` (lib<name>.so or the versioned
    lib<name>.so.N), or None."""
    plain = os.path.join(folder, f"lib{name}.so")
    if os.path.isfile(plain):
        return plain
    try:
        versioned = sorted(f for f in os.listdir(folder) if f.startswith(f"lib{name}.so."))
    except OSError:
        return None
    return os.path.join(folder, versioned[0]) if versioned else None


def _build_tree_folder():
    """build/lib of the source checkout this package sits in, if it does."""
    root = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
    if os.path.isfile(os.path.join(root, "CMakeLists.txt")) and os.path.isdir(os.path.join(root, "host")):
        return os.path.join(root, "build", "lib")
    return None


def candidate_folders():
    """(folder, how it was chosen) in the order of the search."""
    explicit = os.environ.get("KESTREL_LIBRARY_DIR")
    if explicit:
        return [(explicit, "KESTREL_LIBRARY_DIR")]
    folders = [(os.path.join(_PACKAGE_DIR, "_libs"), "carried by the installed package")]
    build = _build_tree_folder()
    if build:
        folders.append((build, "the build tree"))
    return folders


class Libraries:
    """The loaded C API and the folder its solver libraries come from."""

    def __init__(self, host_c, host_c_path, folder, origin, solver_paths):
        self.host_c = host_c
        self.host_c_path = host_c_path
        self.folder = folder
        self.origin = origin
        self.solver_paths = solver_paths


def load():
    """Loads the libraries; raises LibraryNotFound naming every place looked at."""
    looked = []
    for folder, origin in candidate_folders():
        host_path = _file_in(folder, HOST_C)
        if host_path is None:
            looked.append(f"{folder} ({origin}): no lib{HOST_C}.so")
            continue
        solver_paths = {}
        for name in SOLVERS:
            path = _file_in(folder, name)
            if path is None:
                looked.append(f"{folder} ({origin}): no lib{name}.so beside lib{HOST_C}.so")
                break
            solver_paths[name] = path
        else:
            # The solvers first: if the C API links them, the loader then
            # resolves its dependencies to these files, whatever its run path says.
            for path in solver_paths.values():
                ctypes.CDLL(path)
            return Libraries(ctypes.CDLL(host_path), host_path, folder, origin, solver_paths)
    found = ctypes.util.find_library(HOST_C)
    if found:
        lib = ctypes.CDLL(found)
        return Libraries(lib, found, "", "the dynamic loader's search", {})
    looked.append(f"the dynamic loader's search: no lib{HOST_C}")
    raise LibraryNotFound(
        "Kestrel's shared libraries were not found. Build them (`make build`), install the "
        "package with `pip install --no-build-isolation python/` after building, or set "
        "KESTREL_LIBRARY_DIR to the folder holding libkestrel_host_c.so. Looked in:\n  "
        + "\n  ".join(looked))
