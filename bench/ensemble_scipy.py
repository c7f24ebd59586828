#!/usr/bin/python3
"""The sweep of `kestrel ensemble rober --sweep y1=0.5:1.5:N --at 0:40:5
--atol 1e-10 --rtol 1e-6` done as a Python loop over SciPy's solve_ivp with
the analytic Jacobian, for comparison: the time per member of each stiff
method of solve_ivp, and the largest difference from kestrel's recorded
states (read from its CSV file) relative to the largest component.

Usage: ensemble_scipy.py KESTREL.csv N [METHOD ...]
Prints one JSON object.
"""
import csv
import json
import sys
import time

import numpy as np
from scipy.integrate import solve_ivp


def f(t, y):
    a = -0.04 * y[0] + 1e4 * y[1] * y[2]
    c = 3e7 * y[1] * y[1]
    return [a, -a - c, c]


def jac(t, y):
    return [[-0.04, 1e4 * y[2], 1e4 * y[1]],
            [0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1]],
            [0.0, 6e7 * y[1], 0.0]]


def main():
    kestrel_csv, count = sys.argv[1], int(sys.argv[2])
    methods = sys.argv[3:] or ["BDF", "Radau", "LSODA"]
    with open(kestrel_csv, newline="") as c:
        rows = list(csv.DictReader(c))
    times = sorted({float(r["t"]) for r in rows})
    reference = {}
    for r in rows:
        reference.setdefault(int(r["member"]), []).append([float(r[k]) for k in ("y1", "y2", "y3")])
    starts = np.linspace(0.5, 1.5, count)
    out = {"members": count, "times": times, "methods": {}}
    for method in methods:
        worst = 0.0
        start = time.perf_counter()
        for member, y1 in enumerate(starts):
            sol = solve_ivp(f, (0.0, times[-1]), [y1, 0.0, 0.0], method=method, t_eval=times,
                            rtol=1e-6, atol=1e-10, jac=jac)
            if not sol.success:
                sys.exit(f"{method}: member {member} failed: {sol.message}")
            ours = np.array(reference[member])
            worst = max(worst, float(np.max(np.abs(sol.y.T - ours)) / np.max(np.abs(ours))))
        elapsed = time.perf_counter() - start
        out["methods"][method] = {"seconds_per_member": elapsed / count, "max_difference": worst}
    print(json.dumps(out))


main()
