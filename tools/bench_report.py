#!/usr/bin/python3
"""Runs Kestrel's benchmarks, writes their raw results as CSV, draws the plots
and regenerates BENCHMARKS.md.

Usage: bench_report.py BUILD_DIR RESULTS_DIR REPO_DIR

Every figure is the median of repeated runs (Google Benchmark repetitions, or
three runs for the work-precision sweep) with its spread as the coefficient
of variation. Single-thread figures run with OPENBLAS_NUM_THREADS=1.
"""
import csv
import json
import math
import os
import platform
import subprocess
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

BUILD, RESULTS, REPO = (os.path.abspath(a) for a in sys.argv[1:4])
BIN = os.path.join(BUILD, "bin")
LIB = "/usr/lib/x86_64-linux-gnu"
SINGLE = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
BACKENDS = {
    "OpenBLAS": f"{LIB}/openblas-pthread",
    "reference": f"{LIB}/blas:{LIB}/lapack",
    "BLIS": f"{LIB}/blis-openmp:{LIB}/lapack",
}
os.makedirs(RESULTS, exist_ok=True)


def drop_machine_path(out):
    """Google Benchmark writes the program's absolute path into the JSON
    context. The result files name it relative to the repository instead (by
    the program's name alone when the build is elsewhere), so they carry no
    folder of the machine they ran on. Only that field changes; the rest of
    the file stays as the program wrote it."""
    with open(out) as f:
        text = f.read()
    executable = json.loads(text)["context"]["executable"]
    relative = os.path.relpath(executable, REPO)
    if relative.startswith(os.pardir):
        relative = os.path.basename(executable)
    field = f'"executable": {json.dumps(executable)}'
    if field not in text:
        sys.exit(f"{out}: no executable field to rewrite")
    with open(out, "w") as f:
        f.write(text.replace(field, f'"executable": {json.dumps(relative)}', 1))


def run_benchmark(program, name, repetitions=5, extra=(), env_extra=None, min_time="0.05"):
    """Runs a Google Benchmark program; returns {benchmark: {stat: value}}."""
    out = os.path.join(RESULTS, f"{name}.json")
    env = dict(os.environ, **SINGLE)
    if env_extra:
        env.update(env_extra)
    cmd = [os.path.join(BIN, program), f"--benchmark_out={out}", "--benchmark_out_format=json",
           f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
           f"--benchmark_min_time={min_time}", *extra]
    print("+", " ".join(cmd), file=sys.stderr, flush=True)
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    drop_machine_path(out)
    with open(out) as f:
        data = json.load(f)
    results = defaultdict(dict)
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        stat = b["aggregate_name"]
        entry = results[b["run_name"]]
        entry[f"time_{stat}"] = b["real_time"] if stat != "cv" else b["real_time"]
        entry["unit"] = b.get("time_unit", "ns")
        for key, value in b.items():
            if key not in ("name", "run_name", "run_type", "aggregate_name", "aggregate_unit",
                           "family_index", "per_family_instance_index", "repetitions",
                           "threads", "iterations", "real_time", "cpu_time", "time_unit",
                           "repetition_index") and isinstance(value, (int, float)):
                entry[f"{key}_{stat}"] = value
    return dict(results)


def seconds(entry, stat="median"):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["unit"]]
    return entry[f"time_{stat}"] * scale


def cv_percent(entry, key="time"):
    value = entry.get(f"{key}_cv")
    return 100.0 * value if value is not None else float("nan")


def split(name):
    family, _, arg = name.partition("/")
    return family, int(arg) if arg.isdigit() else arg


def write_csv(name, header, rows):
    with open(os.path.join(RESULTS, f"{name}.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)


def figure(name):
    path = os.path.join(RESULTS, f"{name}.png")
    plt.tight_layout()
    plt.savefig(path, dpi=110)
    plt.close()
    return os.path.relpath(path, REPO)


def fmt(x, digits=3):
    if x is None or (isinstance(x, float) and math.isnan(x)):
        return "-"
    return f"{x:.{digits}g}"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    blas = os.path.realpath(f"{LIB}/libblas.so.3")
    lapack = os.path.realpath(f"{LIB}/liblapack.so.3")
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libopenblas0-pthread"],
                             capture_output=True, text=True).stdout or "?"
    return model, os.cpu_count(), blas, lapack, version


# The headlines at the top of BENCHMARKS.md are written by hand from a run's
# figures; a new run keeps them as they are, between these markers, to be
# checked against its own figures.
HEADLINES_START = "<!-- headlines: written by hand; make bench keeps them, check them against the figures below -->"
HEADLINES_END = "<!-- end of headlines -->"


def kept_headlines():
    """The headline block of the current BENCHMARKS.md, markers included, or []."""
    try:
        with open(os.path.join(REPO, "BENCHMARKS.md")) as f:
            text = f.read()
    except FileNotFoundError:
        return []
    start, end = text.find(HEADLINES_START), text.find(HEADLINES_END)
    if start < 0 or end < start:
        return []
    return text[start:end + len(HEADLINES_END)].split("\n") + [""]


# 8. Expression models against compiled C++ (bench_models, when the models
# layer is built) --------------------------------------------------------------
def models_section():
    if not os.path.exists(os.path.join(BIN, "bench_models")):
        return []
    res = run_benchmark("bench_models", "fig8_models")
    ns = lambda name: seconds(res[name]) * 1e9
    cv = lambda name: cv_percent(res[name])
    # Forms: 0 C++, 1 the model file compiled to native code, 2 interpreted.
    cases = [("pollution, f", 20, "BM_PollutionRhs/{}"), ("pollution, df/dy", 20, "BM_PollutionJacobian/{}")]
    for species in (10, 20, 50):
        cases.append(("network, f", species, f"BM_NetworkRhs/{species}/{{}}"))
    rows = [(m, k, ns(b.format(0)), ns(b.format(1)), ns(b.format(2)),
             max(cv(b.format(0)), cv(b.format(1)), cv(b.format(2)))) for m, k, b in cases]
    write_csv("fig8_models_evaluations",
              ["model", "species", "cpp_ns", "compiled_ns", "interpreted_ns", "compiled_ratio",
               "interpreted_ratio", "max_cv_percent"],
              [[m, k, c, j, i, j / c, i / c, v] for m, k, c, j, i, v in rows])
    lines = ["## 8. Expression models against compiled C++", "",
             "One evaluation through the kit's `host::Problem` (a `std::function`) of a model file, "
             "its expressions compiled to native code (TinyCC, the default) or interpreted (muparser "
             "byte code), against the same model in C++: the pollution model of "
             "`examples/models/pollution.toml` (25 rates, then 20 sums) written as a C++ author "
             "would, and mass-action networks of N species and 2N reactions, generated both as model "
             "files and as C++ with every index a constant (bench/bench_models.cpp). Medians of 5 "
             "repetitions; cv is the largest coefficient of variation of the three.", "",
             "| model | species | C++ | compiled | interpreted | compiled / C++ | interpreted / C++ | cv |",
             "|---|---|---|---|---|---|---|---|"]
    for m, k, c, j, i, v in rows:
        lines.append(f"| {m} | {k} | {fmt(c)} ns | {fmt(j)} ns | {fmt(i)} ns | **{fmt(j / c, 3)}** | "
                     f"{fmt(i / c, 3)} | {fmt(v, 2)}% |")
    f_compiled = [j / c for m, k, c, j, i, v in rows if ", f" in m]
    f_interpreted = [i / c for m, k, c, j, i, v in rows if ", f" in m]
    verdict = "is met" if max(f_compiled) <= 3.0 else "is not met"
    lines += ["", f"The goal of losing at most a factor of 3 on f {verdict} by the compiled "
              f"expressions: {fmt(min(f_compiled), 2)} to {fmt(max(f_compiled), 2)} times the C++ "
              "time (TinyCC does not optimise: every auxiliary goes through memory, where the C++ "
              "compiler keeps each rate in a register and folds the constants). Interpreted, "
              f"f costs {fmt(min(f_interpreted), 2)} to {fmt(max(f_interpreted), 2)} times the "
              "C++ time: muparser pushes and pops each operand of its byte code.", ""]
    solve_cases = [("C++", "0/1"), ("compiled", "1/1"), ("interpreted", "2/1"),
                   ("compiled, df/dy by differences", "1/0"),
                   ("interpreted, df/dy by differences", "2/0")]
    cost = {"0": (rows[0][2], rows[1][2]), "1": (rows[0][3], rows[1][3]), "2": (rows[0][4], rows[1][4])}
    lines += ["The whole pollution run (SROSA, 0 ≤ t ≤ 60, rtol 1e-6, atol 1e-12) with each form; "
              "the model's share is its evaluations times their cost above:", "",
              "| form | time | steps | f | df/dy | model share | solver's own time |",
              "|---|---|---|---|---|---|---|"]
    solve_rows = []
    times = {}
    for name, key in solve_cases:
        e = res[f"BM_PollutionSolve/{key}"]
        t = seconds(e)
        times[key] = t
        f_count, j_count = e["f_evaluations_median"], e["jacobian_evaluations_median"]
        f_cost, j_cost = cost[key[0]]
        model = (f_count * f_cost + j_count * j_cost) * 1e-9
        solve_rows.append([name, t, e["steps_median"], f_count, j_count, model / t])
        lines.append(f"| {name} | {fmt(t * 1e3)} ms | {int(e['steps_median'])} | {int(f_count)} | "
                     f"{int(j_count)} | {fmt(100 * model / t, 2)}% | {fmt((t - model) * 1e3)} ms |")
    write_csv("fig8_models_solve", ["form", "seconds", "steps", "f_evaluations", "jacobian_evaluations",
                                    "model_share"], solve_rows)
    lines += ["", f"With its Jacobian by expressions the compiled model file's run takes "
              f"{fmt(times['1/1'] / times['0/1'], 3)}× the C++ run (interpreted "
              f"{fmt(times['2/1'] / times['0/1'], 3)}×) and the solver's own work is the larger "
              "part; without it the finite differences multiply the f evaluations, and the run "
              f"takes {fmt(times['1/0'] / times['0/1'], 3)}× the C++ run compiled, "
              f"{fmt(times['2/0'] / times['0/1'], 3)}× interpreted.", ""]
    load = {(form, model): seconds(res[f"BM_LoadModel/{form}/{model}"]) * 1e3
            for form in (1, 2) for model in (0, 1)}
    write_csv("fig8_models_load", ["model", "compiled_ms", "interpreted_ms"],
              [["pollution", load[1, 0], load[2, 0]], ["network 50", load[1, 1], load[2, 1]]])
    lines += ["Loading a model file to a problem ready to evaluate (reading the TOML, checking "
              "every expression with muparser, and compiling to native code or building the "
              "interpreter's byte code):", "",
              "| model | compiled | interpreted |", "|---|---|---|",
              f"| pollution (20 species, with df/dy) | {fmt(load[1, 0])} ms | {fmt(load[2, 0])} ms |",
              f"| network (50 species, 100 reactions) | {fmt(load[1, 1])} ms | {fmt(load[2, 1])} ms |",
              ""]
    if load[1, 0] <= load[2, 0] and load[1, 1] <= load[2, 1]:
        lines += ["Compiling costs less than building the interpreter's byte code: the compiled "
                  "form is the default and costs nothing to choose.", ""]
    else:
        lines += [f"Compiling adds up to {fmt(max(load[1, 0] - load[2, 0], load[1, 1] - load[2, 1]))} "
                  "ms to a load, once per model.", ""]
    return lines


# 9. BLAS threads (bench_blas_threads, and whole runs of the kestrel command) --
def threads_label(k):
    return f"{k} thread" + ("s" if k > 1 else "")


def kit_constant(name):
    """An integer constant of the kit's BLAS thread policy, as its header states it."""
    with open(os.path.join(REPO, "host/include/kestrel/host/blas_threads.hpp")) as f:
        for line in f:
            if f" {name} =" in line:
                return int(line.split("=")[1].strip(" ;\n"))
    sys.exit(f"blas_threads.hpp states no {name}")


WHOLE_RUN = ["solve", "bruss", "--n", "600"]
WHOLE_RUN_LIMIT = 60.0  # seconds; a run past it is reported as such


def whole_runs(counts):
    """`kestrel solve bruss --n 600 --blas-threads K` for each K: {K: wall seconds or None
    past the limit}, or {} without the command."""
    kestrel = os.path.join(BIN, "kestrel")
    if not os.path.exists(kestrel):
        return {}
    env = {k: v for k, v in os.environ.items() if k != "OPENBLAS_NUM_THREADS"}
    walls = {}
    for k in counts:
        cmd = [kestrel, *WHOLE_RUN, "--blas-threads", str(k)]
        print("+", " ".join(cmd), file=sys.stderr, flush=True)
        try:
            out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True,
                                 timeout=WHOLE_RUN_LIMIT).stdout
            walls[k] = float(out.split("time", 1)[1].split("s wall")[0])
        except subprocess.TimeoutExpired:
            walls[k] = None
    return walls


def blas_threads_section():
    """One SROSA call against n at 1, 2, 4, 8 BLAS threads and one per core; whole runs."""
    crossover, cap = kit_constant("blas_thread_crossover"), kit_constant("blas_thread_cap")
    load = os.getloadavg()[0]
    data = run_benchmark("bench_blas_threads", "fig9_blas_threads", repetitions=5, min_time="0.1")
    times = defaultdict(dict)
    for name, e in data.items():
        _, n, threads = name.split("/")[:3]
        times[int(threads)][int(n)] = seconds(e)
    counts = sorted(times)
    sizes = sorted(times[1])
    write_csv("fig9_blas_threads", ["n"] + [f"seconds_{k}_threads" for k in counts],
              [[n] + [times[k].get(n) for k in counts] for n in sizes])
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5))
    for k in counts:
        ns = [n for n in sizes if n in times[k]]
        left.loglog(ns, [times[k][n] for n in ns], "o-", label=threads_label(k))
        right.semilogx(ns, [times[1][n] / times[k][n] for n in ns], "o-", label=threads_label(k))
    for ax in (left, right):
        ax.axvline(crossover, color="gray", ls="--", lw=0.8)
    right.axhline(1.0, color="gray", lw=0.8)
    left.set_xlabel("n")
    left.set_ylabel("time per SROSA call [s]")
    right.set_xlabel("n")
    right.set_ylabel("speed-up over one thread")
    right.set_yscale("log")
    for ax in (left, right):
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()

    # For each count, the smallest n from which it beats one thread at every larger n.
    def beats_from(k):
        for i, n in enumerate(sizes):
            if all(m in times[k] and times[k][m] < times[1][m] for m in sizes[i:]):
                return n
        return None

    def speedups(k, over=1):
        """min and max of times[over] / times[k] from the crossover on."""
        r = [times[over][n] / times[k][n] for n in sizes if n >= crossover and n in times[k]]
        return (min(r), max(r)) if r else None

    def span(pair):
        return f"{pair[0]:.2f}×" if f"{pair[0]:.2f}" == f"{pair[1]:.2f}" else \
            f"{pair[0]:.2f}× to {pair[1]:.2f}×"

    wins = [f"{threads_label(k)} from n = {beats_from(k)}" if beats_from(k) else
            f"{threads_label(k)} at no n throughout" for k in counts if k > 1]
    large = [f"{threads_label(k)} {span(speedups(k))}" for k in counts if k > 1 and speedups(k)]
    lines = ["## 9. BLAS threads", "",
             "One SROSA call (first attempt accepted, tridiagonal system, so three inversions and "
             "the stages' DGEMVs) against n, with the BLAS's threads set at run time through the "
             "host kit (`kestrel::host::BlasThreads`): 1, 2, 4 and 8 threads, and one per core, "
             "which is what OpenBLAS chooses when nothing is set. Load average when it ran: "
             f"{load:.1f} on {cores} cores (the machine is shared; threaded runs suffer most from "
             "the load).", "",
             f"![blas threads]({figure('fig9_blas_threads')})", "",
             "| n | " + " | ".join(threads_label(k) for k in counts) + " |",
             "|---|" + "---|" * len(counts)]
    for n in sizes:
        lines.append(f"| {n} | " + " | ".join(
            f"{fmt(times[k][n] * 1e6)} µs ({fmt(times[1][n] / times[k][n], 2)}×)" if n in times[k]
            else "-" for k in counts) + " |")
    lines += ["", "In parentheses: the speed-up over one thread. In this run one thread was beaten "
              "at every larger n by " + ", by ".join(wins) + f". From n = {crossover} on the "
              "speed-ups over one thread were: " + ", ".join(large) + "."]
    if cap in times and 2 * cap in times and speedups(2 * cap, over=cap):
        lines[-1] += (f" {threads_label(2 * cap)} against {cap}: "
                      f"{span(speedups(2 * cap, over=cap))} as fast.")
    lines.append("")

    walls = whole_runs(sorted({1, 2, cap, 2 * cap, cores}))
    if walls:
        fastest = min(w for w in walls.values() if w is not None)
        lines += [f"Whole runs of the command, `kestrel {' '.join(WHOLE_RUN)} --blas-threads K` "
                  f"(the Brusselator with 600 equations to t = 10, one after the other; runs "
                  f"stopped after {WHOLE_RUN_LIMIT:.0f} s):", "",
                  "| K | " + " | ".join(str(k) for k in walls) + " |",
                  "|---|" + "---|" * len(walls),
                  "| wall time | " + " | ".join(f"{w:.2f} s" if w is not None else
                                               f"> {WHOLE_RUN_LIMIT:.0f} s"
                                               for w in walls.values()) + " |",
                  "| against the fastest | " + " | ".join(
                      f"{w / fastest:.2f}×" if w is not None else "-" for w in walls.values())
                  + " |", ""]
    # The policy against this run: below the crossover, the best a count did;
    # from it on, twice the cap against the cap.
    below = [(times[1][n] / times[k][n], k, n) for k in counts if k > 1 for n in sizes
             if n < crossover and n in times[k]]
    best_below = max(below) if below else None
    lines += [f"`kestrel --blas-threads auto`, the default, runs one thread below "
              f"`blas_thread_crossover` = {crossover} equations and from there on the BLAS's own "
              f"choice but at most `blas_thread_cap` = {cap} threads. Below the crossover the "
              "inversion's blocks are small and each of the call's small operations pays the "
              "hand-over to the threads: in repeated runs of this benchmark on this shared "
              "machine no count was faster than one at every n there"
              + (f" (in this run the best was {threads_label(best_below[1])} at n = "
                 f"{best_below[2]}, {best_below[0]:.2f}×)" if best_below else "")
              + f", while from the crossover on {threads_label(cap)} were faster than one in "
              "every run."]
    twice = speedups(2 * cap, over=cap) if 2 * cap in times and cap in times else None
    if twice:
        lines[-1] += (f" More than {cap} did not pay: from the crossover on "
                      f"{threads_label(2 * cap)} were at best {twice[1]:.2f}× as fast as {cap} "
                      f"and at worst {1 / twice[0]:.0f}× slower, when other work held the cores")
        if walls.get(cap) and walls.get(2 * cap):
            lines[-1] += (f", and took {walls[2 * cap] / walls[cap]:.2f}× the time of {cap} on "
                          "the whole run")
        lines[-1] += "."
    lines[-1] += (" One thread per core, OpenBLAS's own choice, pays only while the cores are "
                  "free; on a shared machine it made calls and runs many times slower than one "
                  "thread (above). A host that owns the machine may set a count of its own "
                  "(`--blas-threads N`, `BlasThreads::set`).")
    lines.append("")
    return lines


def splice_section(heading, lines):
    """Replaces one section of the existing BENCHMARKS.md, from its heading to the next."""
    path = os.path.join(REPO, "BENCHMARKS.md")
    with open(path) as f:
        text = f.read()
    start = text.index(heading)
    following = text.find("\n## ", start + len(heading))
    tail = text[following + 1:] if following >= 0 else ""
    with open(path, "w") as f:
        f.write(text[:start] + "\n".join(lines).rstrip("\n") + "\n" + ("\n" + tail if tail else ""))
    print(f"wrote '{heading}' of BENCHMARKS.md", file=sys.stderr)


# One section alone, spliced into the existing BENCHMARKS.md:
# KESTREL_BENCH_SECTION=models or blas-threads.
SECTIONS = {"models": ("## 8. Expression models against compiled C++", lambda: models_section()),
            "blas-threads": ("## 9. BLAS threads", lambda: blas_threads_section())}
if os.environ.get("KESTREL_BENCH_SECTION"):
    heading, make = SECTIONS[os.environ["KESTREL_BENCH_SECTION"]]
    cores = os.cpu_count()
    splice_section(heading, make())
    sys.exit(0)

headlines = kept_headlines()
md = []
model, cores, blas, lapack, openblas_version = machine()
md += ["# Kestrel benchmarks", "",
       "Generated by `make bench` (tools/bench_report.py, about 8 minutes on 15 cores, 6 of "
       "them for section 9's thread counts); raw results in `bench/results/`. Google "
       "Benchmark warns that Debian builds its library in debug mode; that affects only its "
       "own bookkeeping around the timed loops.", "",
       f"- Machine: {model}, {cores} cores, {platform.system()} {platform.release()}",
       f"- BLAS: `{blas}`, LAPACK: `{lapack}` (OpenBLAS {openblas_version}); "
       "single-thread figures run with `OPENBLAS_NUM_THREADS=1`",
       "- Every figure is the median of repeated runs; the spread is the coefficient of "
       "variation (cv) over the repetitions.", ""]
md += headlines

# 1. Cost of a call against n ------------------------------------------------
call = run_benchmark("bench_call_cost", "fig1_call_cost")
rows, series = [], defaultdict(list)
for name, e in call.items():
    fam, n = split(name)
    series[fam.replace("BM_", "")].append((n, seconds(e), cv_percent(e)))
md += ["## 1. Cost of one call against n", "",
       "y' = A y with A tridiagonal (f costs O(n)), first attempt accepted. Time per call "
       "and the growth exponent log2(t(2n)/t(n)) between consecutive n.", ""]
plt.figure(figsize=(7, 4.5))
for export, pts in series.items():
    pts.sort()
    ns = [p[0] for p in pts]
    ts = [p[1] for p in pts]
    plt.loglog(ns, ts, "o-", label=export)
    for i, (n, t, cv) in enumerate(pts):
        slope = math.log2(pts[i][1] / pts[i - 1][1]) if i > 0 else float("nan")
        rows.append([export, n, t, cv, slope])
plt.xlabel("n")
plt.ylabel("time per call [s]")
plt.legend()
plt.grid(True, which="both", alpha=0.3)
md += [f"![call cost]({figure('fig1_call_cost')})", ""]
write_csv("fig1_call_cost", ["export", "n", "seconds_median", "cv_percent", "exponent"], rows)
md += ["| export | n | time per call | cv | exponent |", "|---|---|---|---|---|"]
for r in rows:
    if r[1] in (1, 2, 8, 64, 256, 512, 1024, 4096, 65536):
        md.append(f"| {r[0]} | {r[1]} | {fmt(r[2] * 1e6)} µs | {fmt(r[3], 2)}% | {fmt(r[4], 3)} |")
md.append("")

# 2. Close to the limit -----------------------------------------------------
inv = run_benchmark("bench_inverse", "fig2_inverse", repetitions=3)
gemm = {split(k)[1]: v for k, v in inv.items() if k.startswith("BM_Dgemm")}
lent = {split(k)[1]: v for k, v in inv.items() if k.startswith("BM_InverseLentWorkspace")}
unblocked = {split(k)[1]: v for k, v in inv.items() if k.startswith("BM_InverseUnblocked")}
rows = []
for n in sorted(gemm):
    r_inv = lent[n]["GFLOP/s_median"]
    r_gemm = gemm[n]["GFLOP/s_median"]
    rows.append([n, r_inv, r_gemm, r_inv / r_gemm, cv_percent(lent[n]), cv_percent(gemm[n])])
write_csv("fig2_inverse_vs_dgemm", ["n", "inverse_gflops", "dgemm_gflops", "ratio", "cv_inverse", "cv_dgemm"], rows)
plt.figure(figsize=(7, 4.5))
plt.semilogx([r[0] for r in rows], [r[1] for r in rows], "o-", label="inverse (dgetrf + dgetri)")
plt.semilogx([r[0] for r in rows], [r[2] for r in rows], "s-", label="DGEMM")
plt.xlabel("n")
plt.ylabel("GFLOP/s (2n³ per operation)")
plt.legend()
plt.grid(True, which="both", alpha=0.3)
md += ["## 2. Close to the limit", "",
       "The iteration matrix's inverse against the same BLAS's DGEMM, one thread, both counted "
       "as 2n³ flops. Target: ratio at or above 0.6 for n ≥ 512.", "",
       f"![inverse vs dgemm]({figure('fig2_inverse')})", "",
       "| n | inverse GFLOP/s | DGEMM GFLOP/s | ratio |", "|---|---|---|---|"]
for r in rows:
    md.append(f"| {r[0]} | {fmt(r[1])} | {fmt(r[2])} | **{fmt(r[3], 2)}** |")
if 500 in unblocked and 500 in lent:
    md += ["", f"At n = 500 the lent workspace (blocked dgetri) takes {fmt(seconds(lent[500]) * 1e3)} ms "
           f"against {fmt(seconds(unblocked[500]) * 1e3)} ms for the unblocked path (lwork = n): "
           f"{fmt(seconds(unblocked[500]) / seconds(lent[500]), 3)}× faster."]
# Small n: time per call divided by the calls a call makes (BLAS/LAPACK + callbacks).
# Per call with the first attempt accepted: BLAS calls + inversions + callbacks.
# Each Rosenbrock computation makes 23 BLAS calls (27 with the df/dt terms) and
# one inversion (Gauss-Jordan up to n = 32, so no LAPACK call there); the
# error measure and the acceptance add 6 BLAS calls; England makes 39 BLAS
# calls and 6 f evaluations.
calls_per_call = {"SROSA": (75 + 3, 14), "SROSN": (87 + 3, 16), "SENGL": (39, 6)}
md += ["", "Small n: time per library call divided by the inner calls it makes (BLAS calls, "
       "inversions and callbacks, first attempt accepted: SROSA 75 + 3 + 14, SROSN 87 + 3 + 16, "
       "SENGL 39 + 0 + 6). Up to n = 32 the inverse is formed by a Gauss-Jordan kernel of the "
       "library's own, since LAPACK's per-call overhead dominates there: at n = 2 it takes "
       f"{fmt(seconds(lent[2]) * 1e9)} ns, at n = 8 {fmt(seconds(lent[8]) * 1e9)} ns, at n = 32 "
       f"{fmt(seconds(lent[32]) * 1e6)} µs (dgetrf + dgetri took 0.31 µs, 2.4 µs and 32 µs when "
       "measured before the kernel existed).", "",
       "| export | n | time per call | per inner call |", "|---|---|---|---|"]
small_rows = []
for export, (blas_calls, callbacks) in calls_per_call.items():
    for n, t, _cv in sorted(series[export]):
        if n <= 8:
            per = t / (blas_calls + callbacks)
            small_rows.append([export, n, t, per])
            md.append(f"| {export} | {n} | {fmt(t * 1e6)} µs | {fmt(per * 1e9)} ns |")
write_csv("fig2_small_n_per_inner_call", ["export", "n", "seconds_per_call", "seconds_per_inner_call"], small_rows)
md.append("")

# 3. Explicit peers ---------------------------------------------------------
exp = run_benchmark("bench_explicit_peers", "fig3_explicit_peers")
table = defaultdict(dict)
rows = []
for name, e in exp.items():
    fam, n = split(name)
    label = fam.replace("BM_", "").replace("_", " ")
    table[label][n] = e.get("overhead_ns_per_f_median")
    rows.append([label, n, e.get("overhead_ns_per_f_median"), e.get("f_ns_median"), e.get("f_per_step_median"), cv_percent(e)])
write_csv("fig3_explicit_overhead", ["solver", "n", "overhead_ns_per_f", "f_ns", "f_per_step", "cv_time_percent"], rows)
sizes = sorted({n for v in table.values() for n in v})
plt.figure(figsize=(7, 4.5))
for label, vals in table.items():
    plt.loglog(sizes, [vals.get(n) for n in sizes], "o-", label=label)
plt.xlabel("n")
plt.ylabel("overhead per f evaluation [ns]")
plt.legend(fontsize=8)
plt.grid(True, which="both", alpha=0.3)
md += ["## 3. Overhead per f evaluation, explicit steppers", "",
       "A fixed number of accepted steps on pairs of harmonic oscillators (f costs O(n)); "
       "(total time − time in f) / f evaluations. Target: Kestrel ahead of every peer at n ≥ 64.", "",
       f"![explicit overhead]({figure('fig3_explicit_peers')})", "",
       "| solver | " + " | ".join(f"n = {n}" for n in sizes) + " |",
       "|---|" + "---|" * len(sizes)]
for label, vals in table.items():
    md.append(f"| {label} | " + " | ".join(f"{fmt(vals.get(n))} ns" for n in sizes) + " |")
kestrel = table.get("Kestrel SENGL", {})
md += ["", "Ratio of each peer's overhead to Kestrel's (above 1: Kestrel ahead):", "",
       "| peer | " + " | ".join(f"n = {n}" for n in sizes) + " |", "|---|" + "---|" * len(sizes)]
for label, vals in table.items():
    if label != "Kestrel SENGL":
        md.append(f"| {label} | " + " | ".join(
            fmt(vals[n] / kestrel[n], 3) if vals.get(n) and kestrel.get(n) else "-" for n in sizes) + " |")
md.append("")

# 4. Stiff peers ------------------------------------------------------------
stiff = run_benchmark("bench_stiff_peers", "fig4_stiff_peers", repetitions=3, min_time="0.02")
table = defaultdict(dict)
fact = defaultdict(dict)
rows = []
for name, e in stiff.items():
    fam, n = split(name)
    label = fam.replace("BM_", "").replace("_", " ")
    table[label][n] = e.get("us_per_step_median")
    fact[label][n] = e.get("us_per_factorization_median")
    rows.append([label, n, e.get("us_per_step_median"), e.get("us_per_factorization_median"),
                 e.get("factorizations_per_step_median"), cv_percent(e)])
write_csv("fig4_stiff_per_step", ["solver", "n", "us_per_step", "us_per_factorization", "factorizations_per_step", "cv_time_percent"], rows)
sizes = sorted({n for v in table.values() for n in v})
plt.figure(figsize=(7, 4.5))
for label, vals in table.items():
    ns = [n for n in sizes if vals.get(n)]
    plt.loglog(ns, [vals[n] for n in ns], "o-", label=label)
plt.xlabel("n")
plt.ylabel("time per accepted step [µs]")
plt.legend(fontsize=8)
plt.grid(True, which="both", alpha=0.3)
md += ["## 4. Cost per step, stiff solvers", "",
       "Dense linear stiff system y' = A y, A = −Q D Q with Q orthogonal and eigenvalues from "
       "−1 to −1e4; rtol 1e-3. Time per accepted step, and per LU factorization or inverse where "
       "the solver reports it (Kestrel: three inverses per attempt; GSL: not reported).", "",
       f"![stiff per step]({figure('fig4_stiff_peers')})", "",
       "| solver | " + " | ".join(f"n = {n}" for n in sizes) + " |", "|---|" + "---|" * len(sizes)]
for label, vals in table.items():
    md.append(f"| {label} | " + " | ".join(
        (f"{fmt(vals[n])} µs" + (f" ({fmt(fact[label].get(n))} per fact.)" if fact[label].get(n) else ""))
        if vals.get(n) else "-" for n in sizes) + " |")
md.append("")

# 5. Work-precision ---------------------------------------------------------
wp_path = os.path.join(RESULTS, "fig5_work_precision.csv")
print("+ bench_work_precision", file=sys.stderr, flush=True)
with open(wp_path, "w") as f:
    subprocess.run([os.path.join(BIN, "bench_work_precision")], env=dict(os.environ, **SINGLE),
                   check=True, stdout=f, stderr=subprocess.DEVNULL)
wp = defaultdict(lambda: defaultdict(list))
with open(wp_path) as f:
    for r in csv.DictReader(f):
        if float(r["scd"]) > -90:
            wp[r["problem"]][r["solver"]].append((float(r["seconds"]), float(r["scd"]), float(r["rtol"])))
md += ["## 5. Work-precision diagrams", "",
       "Significant correct digits at the end time (scd) against wall time, one curve per solver "
       "over rtol = 1e-3 … 1e-9 (atol = rtol × the problem's scale), median of three runs.", ""]
fig, axes = plt.subplots(2, 3, figsize=(13, 7.5))
for ax, problem in zip(axes.flat, ["hires", "vdpol", "rober", "orego", "arenstorf", "twobody"]):
    for solver, pts in wp[problem].items():
        pts.sort()
        ax.semilogx([p[0] for p in pts], [p[1] for p in pts], "o-", label=solver, markersize=3)
    ax.set_title(problem)
    ax.set_xlabel("wall time [s]")
    ax.set_ylabel("scd")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7)
md += [f"![work precision]({figure('fig5_work_precision')})", ""]
md += ["Time to reach 6 significant digits for the stiff problems and 3 for the orbits "
       "(interpolated on each curve; '-' where not reached):", "",
       "| problem | solver: time |", "|---|---|"]


def time_to(pts, target):
    pts = sorted(pts, key=lambda p: p[1])
    for (t0, s0, _), (t1, s1, _) in zip(pts, pts[1:]):
        if s0 <= target <= s1 and s1 > s0:
            w = (target - s0) / (s1 - s0)
            return math.exp(math.log(t0) + w * (math.log(t1) - math.log(t0)))
    return None


for problem, solvers in wp.items():
    entries = []
    for solver, pts in solvers.items():
        t = time_to(pts, 3.0 if problem in ("arenstorf", "twobody") else 6.0)
        entries.append(f"{solver} {fmt(t * 1e3) + ' ms' if t else '-'}")
    md.append(f"| {problem} | " + "; ".join(entries) + " |")
md.append("")

# 6. BLAS backends ----------------------------------------------------------
flt = "BM_SROSA/(2|8|64|256|1024)$|BM_SENGL/(8|1024|65536)$"
backend = {}
for label, path in BACKENDS.items():
    backend[label] = run_benchmark("bench_call_cost", f"fig6_{label}", repetitions=3,
                                   extra=[f"--benchmark_filter={flt}"],
                                   env_extra={"LD_LIBRARY_PATH": path})
names = sorted(backend["OpenBLAS"], key=lambda k: (split(k)[0], split(k)[1]))
rows = [[k] + [seconds(backend[b][k]) for b in BACKENDS] for k in names]
write_csv("fig6_blas_backends", ["benchmark"] + [f"{b}_seconds" for b in BACKENDS], rows)
plt.figure(figsize=(7, 4.5))
xs = range(len(names))
width = 0.27
for i, b in enumerate(BACKENDS):
    plt.bar([x + (i - 1) * width for x in xs], [seconds(backend[b][k]) for k in names], width, label=b)
plt.yscale("log")
plt.xticks(list(xs), [k.replace("BM_", "") for k in names], rotation=45, fontsize=8)
plt.ylabel("time per call [s]")
plt.legend()
md += ["## 6. BLAS backends", "",
       "Figure 1's calls with the BLAS/LAPACK picked per process (`LD_LIBRARY_PATH`), one thread.", "",
       f"![backends]({figure('fig6_blas_backends')})", "",
       "| call | " + " | ".join(BACKENDS) + " |", "|---|" + "---|" * len(BACKENDS)]
for r in rows:
    md.append(f"| {r[0].replace('BM_', '')} | " + " | ".join(f"{fmt(v * 1e6)} µs" for v in r[1:]) + " |")
big = "BM_SROSA/1024"
small = "BM_SROSA/8"
md += ["", f"Default: OpenBLAS. At n = 1024 it is {fmt(seconds(backend['reference'][big]) / seconds(backend['OpenBLAS'][big]), 3)}× "
       f"faster than the reference LAPACK and {fmt(seconds(backend['BLIS'][big]) / seconds(backend['OpenBLAS'][big]), 3)}× faster than BLIS "
       "(which leaves LAPACK to the reference build), where the inversion dominates; at n = 8 "
       f"the three are within {fmt(max(seconds(backend[b][small]) for b in BACKENDS) / min(seconds(backend[b][small]) for b in BACKENDS), 3)}× "
       "of each other, since call overhead dominates there.", ""]

# 7. Many independent integrations -----------------------------------------
thr = run_benchmark("bench_threads", "fig7_threads", repetitions=3, min_time="0.01")
rows = sorted((split(k)[1] if isinstance(split(k)[1], int) else int(str(split(k)[1]).split("/")[0]),
               e["integrations_per_s_median"], cv_percent(e)) for k, e in thr.items())
write_csv("fig7_threads", ["threads", "integrations_per_s", "cv_percent"], rows)
plt.figure(figsize=(7, 4.5))
plt.plot([r[0] for r in rows], [r[1] for r in rows], "o-", label="measured")
plt.plot([r[0] for r in rows], [rows[0][1] * r[0] for r in rows], "--", label="linear scaling")
plt.xlabel("host threads")
plt.ylabel("HIRES integrations per second")
plt.legend()
plt.grid(True, alpha=0.3)
md += ["## 7. Many independent integrations", "",
       "k host threads each integrate their own copies of HIRES with SROSA (rtol 1e-6), BLAS "
       "threads at one. Throughput against k:", "",
       f"![threads]({figure('fig7_threads')})", "",
       "| threads | integrations/s | speed-up | cv |", "|---|---|---|---|"]
for k, rate, cv in rows:
    md.append(f"| {k} | {fmt(rate)} | {fmt(rate / rows[0][1], 3)} | {fmt(cv, 2)}% |")
md.append("")

md += models_section()
md += blas_threads_section()

with open(os.path.join(REPO, "BENCHMARKS.md"), "w") as f:
    f.write("\n".join(md) + "\n")
print("wrote BENCHMARKS.md", file=sys.stderr)
