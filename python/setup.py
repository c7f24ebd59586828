"""The kestrel package carries the shared libraries it was built with:
libkestrel_host_c.so (the host kit's C interface) and the two solver
libraries it loads, copied into kestrel/_libs of the wheel. They come from
the folder KESTREL_LIBRARY_DIR names, or else from the build tree beside
this folder (build/lib, as `make build` leaves it). The wheel is therefore
specific to the platform, and the package works wherever it is installed,
with no LD_LIBRARY_PATH and no installed kit; its only run-time
dependencies outside Python are the system's BLAS, LAPACK and C++ runtime.
"""

import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("kestrel_host_c", "kestrel_stiff", "kestrel_rk")


def library_folder():
    return os.environ.get("KESTREL_LIBRARY_DIR") or os.path.join(os.path.dirname(HERE), "build", "lib")


def library_file(folder, name):
    path = os.path.join(folder, f"lib{name}.so")
    if not os.path.exists(path):
        raise SystemExit(
            f"kestrel: {path} not found. Build the libraries first (`make build` in the repository), "
            "or set KESTREL_LIBRARY_DIR to the folder that holds libkestrel_host_c.so, "
            "libkestrel_stiff.so and libkestrel_rk.so (for instance an installed kit's lib folder).")
    return os.path.realpath(path)


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        folder = library_folder()
        target = os.path.join(self.build_lib, "kestrel", "_libs")
        os.makedirs(target, exist_ok=True)
        for name in LIBRARIES:
            shutil.copyfile(library_file(folder, name), os.path.join(target, f"lib{name}.so"))


class BinaryDistribution(Distribution):
    """The wheel holds shared libraries: tag it for this platform."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibraries}, distclass=BinaryDistribution)
