"""The tests import the package from this source tree (python/), which finds
the libraries in the build tree's build/lib, or in KESTREL_LIBRARY_DIR (as
the CTest entries set it)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
