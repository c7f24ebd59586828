"""Kestrel from Python against SciPy's stiff solvers, and against the C++ kit.

Robertson (to 1e11), van der Pol (eps = 1e-6) and HIRES, at rtol = 1e-4,
1e-6 and 1e-8 with atol = rtol x the problem's scale (kestrel.problems), all
with analytic Jacobians:

- Kestrel SROSA through kestrel.solve_ivp with Python callbacks;
- the same with numba cfunc callbacks (the fast path), recording every step
  (t_eval=None: the kit's record of the steps, handed over in one call after
  the run) and the end state only;
- SciPy's Radau, BDF and LSODA (scipy.integrate.solve_ivp, Python callbacks);
- the same SROSA runs through the C++ host kit with C++ callbacks
  (bench_kit_runs), the reference of the fast path's goal: at most 1.5 times
  the C++ kit's time.

Time: the fastest of repeated runs (at least 5 and 1 s, after one run to
warm up and compile), and for the numba runs and the C++ kit's, whose ratio
is the fast path's goal, the fastest of alternating rounds as well; scd: significant correct digits at the end time
against the Test Set's reference. BLAS threads at one (OPENBLAS_NUM_THREADS).

Writes bench/results/python_runs.csv, bench/results/python_work_precision.png
and the section "Python: Kestrel against SciPy" of BENCHMARKS.md (replaced
between its markers). `--smoke` runs rtol 1e-3 once per pair and writes only
the CSV and the figure, into BENCH_BUILD/python-smoke.

usage: python3 bench/python_vs_scipy.py BENCH_BUILD [--smoke]
"""

import csv
import math
import os
import platform
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = os.path.join(REPO, "bench", "results")  # BENCH_BUILD/python-smoke for --smoke
START = "<!-- python: written by bench/python_vs_scipy.py (make bench) -->"
FAST_PATH = ("Kestrel SROSA, numba callbacks", "Kestrel SROSA, numba, end state only")
FAST_PATH_ROUNDS = 3
END = "<!-- end of python -->"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    smoke = "--smoke" in sys.argv
    if len(args) != 1:
        sys.exit(__doc__.strip().splitlines()[-1])
    build = os.path.abspath(args[0])
    global RESULTS
    if smoke:
        RESULTS = os.path.join(build, "python-smoke")
    os.environ.setdefault("KESTREL_LIBRARY_DIR", os.path.join(build, "lib"))
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    sys.path.insert(0, os.path.join(REPO, "python"))

    import numpy as np
    import scipy
    from scipy.integrate import solve_ivp as scipy_solve_ivp

    import kestrel
    from kestrel import problems

    tolerances = [1e-3] if smoke else [1e-4, 1e-6, 1e-8]
    names = ["rober", "vdpol", "hires"]

    def kestrel_run(p, rtol, compiled=None, end_only=False):
        fun, jac = compiled if compiled else (p.fun, p.jac)
        return kestrel.solve_ivp(fun, p.t_span, p.y0, method="SROSA", jac=jac, rtol=rtol, atol=p.atol(rtol),
                                 first_step=p.first_step, t_eval=[p.t_span[1]] if end_only else None)

    def scipy_run(method):
        return lambda p, rtol: scipy_solve_ivp(p.fun, p.t_span, p.y0, method=method, jac=p.jac, rtol=rtol,
                                               atol=p.atol(rtol))

    solvers = {
        "Kestrel SROSA, Python callbacks": lambda p, rtol: kestrel_run(p, rtol),
        "Kestrel SROSA, numba callbacks": lambda p, rtol: kestrel_run(p, rtol, problems.compiled(p.name, True)),
        "Kestrel SROSA, numba, end state only":
            lambda p, rtol: kestrel_run(p, rtol, problems.compiled(p.name, True), end_only=True),
        "SciPy Radau": scipy_run("Radau"),
        "SciPy BDF": scipy_run("BDF"),
        "SciPy LSODA": scipy_run("LSODA"),
    }

    # The C++ kit's runs take a few seconds: made before and after the Python
    # ones, keeping each run's faster time, so that a change in the machine's
    # load while this script runs does not tilt the comparison.
    kit_before = kit_runs(build, smoke)
    rows = []
    for name in names:
        p = problems.get(name)
        for label, run in solvers.items():
            for rtol in tolerances:
                seconds, r = fastest(lambda: run(p, rtol), smoke)
                ok = r.status == 0 and r.t[-1] == p.t_span[1]
                rows.append(dict(problem=name, solver=label, rtol=rtol, seconds=seconds,
                                 scd=p.scd(r.y[:, -1]) if ok else float("nan"),
                                 steps=r.t.size - 1 if "end state" not in label else "",
                                 nfev=r.nfev, njev=r.njev, nlu=r.nlu))
                print(f"{name:6s} {label:38s} rtol {rtol:g}: {seconds * 1e3:9.3f} ms  "
                      f"scd {rows[-1]['scd']:.2f}", file=sys.stderr, flush=True)

    # The fast path's goal is the ratio of the numba runs' time to the C++
    # kit's. A shared machine's speed drifts by up to 1.5 times over minutes,
    # so those runs are also made in alternating rounds with the kit's, and
    # every row keeps its fastest time of all.
    kits = [kit_before]
    by = {(r["problem"], r["solver"], r["rtol"]): r for r in rows}
    for _ in range(0 if smoke else FAST_PATH_ROUNDS):
        kits.append(kit_runs(build, smoke))
        for name in names:
            p = problems.get(name)
            for label in FAST_PATH:
                for rtol in tolerances:
                    row = by[(name, label, rtol)]
                    row["seconds"] = min(row["seconds"], fastest(lambda: solvers[label](p, rtol), smoke)[0])
    kits.append(kit_runs(build, smoke))
    kit = {key: min((k[key] for k in kits), key=lambda x: x["seconds"]) for key in kit_before}
    rows += kit.values()
    for (name, rtol), k in kit.items():
        recorded, end = (by[(name, label, rtol)]["seconds"] / k["seconds"] for label in FAST_PATH)
        print(f"{name:6s} numba over the C++ kit, rtol {rtol:g}: {recorded:.2f}x every step recorded, "
              f"{end:.2f}x end state only", file=sys.stderr)

    os.makedirs(RESULTS, exist_ok=True)
    with open(os.path.join(RESULTS, "python_runs.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)

    figure(rows, names)
    if not smoke:
        versions = (f"Python {platform.python_version()}, NumPy {np.__version__}, SciPy {scipy.__version__}, "
                    f"numba {numba_version()}")
        write_section(rows, names, tolerances, versions)


def fastest(run, smoke):
    """The fastest of repeated runs (at least 5 and 1 s, at most 200 runs or
    10 s; once for --smoke) after one to warm up (and compile), and the
    result of the last."""
    r = run()
    times = []
    while len(times) < (1 if smoke else 5) or (sum(times) < 1.0 and len(times) < 200):
        start = time.perf_counter()
        r = run()
        times.append(time.perf_counter() - start)
        if smoke or sum(times) > 10.0:
            break
    return min(times), r


def kit_runs(build, smoke):
    """bench_kit_runs' rows by (problem, rtol)."""
    kit = os.path.join(build, "bin", "bench_kit_runs")
    out = subprocess.run([kit] + (["--smoke"] if smoke else []), check=True, capture_output=True, text=True,
                         env=dict(os.environ, OPENBLAS_NUM_THREADS="1")).stdout
    rows = {}
    for r in csv.DictReader(out.splitlines()):
        rows[(r["problem"], float(r["rtol"]))] = dict(
            problem=r["problem"], solver="C++ kit, SROSA (bench_kit_runs)", rtol=float(r["rtol"]),
            seconds=float(r["seconds"]), scd=float(r["scd"]), steps=int(r["steps"]), nfev=int(r["f_evaluations"]),
            njev="", nlu="")
    return rows


def numba_version():
    try:
        import numba
        return numba.__version__
    except ImportError:
        return "absent"


def figure(rows, names):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, len(names), figsize=(15, 4.5))
    solvers = list(dict.fromkeys(r["solver"] for r in rows))
    for ax, name in zip(axes, names):
        for s in solvers:
            pts = sorted((r["seconds"], r["scd"]) for r in rows
                         if r["problem"] == name and r["solver"] == s and not math.isnan(r["scd"]))
            if pts:
                ax.semilogx([x for x, _ in pts], [y for _, y in pts], "o-", markersize=3, label=s)
        ax.set_title(name)
        ax.set_xlabel("time [s]")
        ax.set_ylabel("scd")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(os.path.join(RESULTS, "python_work_precision.png"), dpi=110)


def fmt_time(s):
    return f"{s:.3g} s" if s >= 1 else f"{s * 1e3:.3g} ms" if s >= 1e-3 else f"{s * 1e6:.3g} µs"


def headline(by, names, tolerances):
    """The page's headline on Python, from this run's rows."""
    kit, numba = "C++ kit, SROSA (bench_kit_runs)", "Kestrel SROSA, numba callbacks"
    over_kit = [by[(n, s, t)]["seconds"] / by[(n, kit, t)]["seconds"] for n in names for t in tolerances
                for s in (numba, "Kestrel SROSA, numba, end state only")]
    over_lsoda = [by[(n, "Kestrel SROSA, Python callbacks", t)]["seconds"] / by[(n, "SciPy LSODA", t)]["seconds"]
                  for n in names for t in tolerances]
    middle = tolerances[len(tolerances) // 2]
    ours, lsoda = by[("rober", numba, middle)], by[("rober", "SciPy LSODA", middle)]
    return (f"- From Python (section \"Python: Kestrel against SciPy\"): with numba cfunc callbacks a SROSA run "
            f"costs {min(over_kit):.2f}–{max(over_kit):.2f} times the same run through the C++ kit (goal: at most "
            f"1.5) and reaches {ours['scd']:.1f} digits on Robertson at rtol {middle:g} in "
            f"{fmt_time(ours['seconds'])}, where LSODA takes {fmt_time(lsoda['seconds'])} for {lsoda['scd']:.1f}; "
            f"with Python callbacks it takes {min(over_lsoda):.2g}–{max(over_lsoda):.2g} times LSODA's time.")


def with_headline(text, line):
    """text with line as the last of its headlines, in place of an earlier one on Python."""
    start = text.find("## Headlines")
    if start < 0:
        return text
    end = text.find("\n## ", start + 1)
    block = [b for b in text[start:end].rstrip("\n").split("\n") if not b.startswith("- From Python")]
    return text[:start] + "\n".join(block + [line]) + "\n" + text[end:]


def write_section(rows, names, tolerances, versions):
    by = {(r["problem"], r["solver"], r["rtol"]): r for r in rows}
    solvers = list(dict.fromkeys(r["solver"] for r in rows))
    kit = "C++ kit, SROSA (bench_kit_runs)"
    md = [START, "## Python: Kestrel against SciPy", "",
          "`make bench` (or `python3 bench/python_vs_scipy.py build-bench` after `make bench-build`): "
          "Kestrel's SROSA through `kestrel.solve_ivp` with Python callbacks and with numba cfunc callbacks, "
          "SciPy's Radau, BDF and LSODA through `scipy.integrate.solve_ivp` (Python callbacks), and the same "
          "SROSA runs through the C++ host kit with C++ callbacks (`bench_kit_runs`). Analytic Jacobians "
          "everywhere; atol = rtol × the problem's scale; the fastest of repeated runs (for the numba runs and "
          "the C++ kit's, of alternating rounds as well); one BLAS thread; "
          f"{versions}. scd: significant correct digits at the end time against the Test Set's reference.", "",
          "![Python work-precision](bench/results/python_work_precision.png)", ""]
    for name in names:
        md += [f"**{name}**", "", "| solver | " + " | ".join(f"rtol {t:g}" for t in tolerances) + " |",
               "|---|" + "---|" * len(tolerances)]
        for s in solvers:
            cells = []
            for t in tolerances:
                r = by.get((name, s, t))
                cells.append("-" if r is None else f"{fmt_time(r['seconds'])}, scd {r['scd']:.1f}")
            md.append(f"| {s} | " + " | ".join(cells) + " |")
        md.append("")
    md += ["Fast path against the C++ kit (the goal: at most 1.5×), time of the numba run over the C++ kit's:",
           "", "| problem | rtol | every step recorded | end state only | steps |", "|---|---|---|---|---|"]
    for name in names:
        for t in tolerances:
            k = by[(name, kit, t)]
            a = by[(name, "Kestrel SROSA, numba callbacks", t)]
            b = by[(name, "Kestrel SROSA, numba, end state only", t)]
            md.append(f"| {name} | {t:g} | {a['seconds'] / k['seconds']:.2f}× | {b['seconds'] / k['seconds']:.2f}× "
                      f"| {k['steps']} |")
    md += ["", END]
    path = os.path.join(REPO, "BENCHMARKS.md")
    with open(path) as f:
        text = f.read()
    block = "\n".join(md)
    if START in text and END in text:
        text = text[:text.index(START)] + block + text[text.index(END) + len(END):]
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    text = with_headline(text, headline(by, names, tolerances))
    with open(path, "w") as f:
        f.write(text)
    print("wrote the Python section of BENCHMARKS.md", file=sys.stderr)


if __name__ == "__main__":
    main()
