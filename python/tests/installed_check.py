"""Run by install_check.cmake with the installed package: it must come from
the virtual environment, use the libraries it carries, agree with its C
library's version, and integrate."""

import math
import os
import sys

import kestrel

here = os.path.dirname(os.path.abspath(kestrel.__file__))
assert here.startswith(sys.prefix), f"kestrel imported from {here}, not from the environment {sys.prefix}"
path, origin = kestrel.library_path()
assert origin == "carried by the installed package", (path, origin)
assert path.startswith(here), path
assert kestrel.library_version() == kestrel.__version__, (kestrel.library_version(), kestrel.__version__)
r = kestrel.solve_ivp(lambda t, y: -y, (0.0, 1.0), [1.0], method="SROSN", rtol=1e-8, atol=1e-10)
assert r.success and abs(r.y[0, -1] - math.exp(-1.0)) < 1e-7, r.y[0, -1]
print(f"kestrel {kestrel.__version__} installed at {here}, libraries {origin}")
