#!/usr/bin/python3
"""The predator-prey sweep of the README as a bifurcation diagram: for each
member (a carrying capacity), the smallest and largest prey population over
its record times, read from the HDF5 file of `kestrel ensemble`.

Usage: predator_prey_bifurcation.py SWEEP.h5 PLOT.png
"""
import sys

import h5py
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sweep, plot = sys.argv[1:3]
with h5py.File(sweep, "r") as f:
    inputs = list(f["inputs"].attrs["columns"])
    capacity = f["inputs"][:, inputs.index("capacity")]
    variables = list(f["states"].attrs["columns"])
    prey = f["states"][:, :, variables.index("prey")]  # members x record times
    reached = f["status"][:] == 0

plt.figure(figsize=(7, 4))
plt.fill_between(capacity[reached], prey[reached].min(axis=1), prey[reached].max(axis=1),
                 color="tab:green", alpha=0.35, linewidth=0, label="range of the prey over t in [100, 200]")
plt.plot(capacity[reached], prey[reached].min(axis=1), color="tab:green", linewidth=1)
plt.plot(capacity[reached], prey[reached].max(axis=1), color="tab:green", linewidth=1)
plt.axvline(7 / 3, color="grey", linestyle="--", linewidth=1, label="Hopf bifurcation, capacity 7/3")
plt.xlabel("carrying capacity")
plt.ylabel("prey")
plt.title(f"Rosenzweig-MacArthur predator and prey, {len(capacity)} members")
plt.legend(loc="upper left")
plt.grid(True, alpha=0.3)
plt.tight_layout()
plt.savefig(plot, dpi=110)
print(f"plot {plot}")
