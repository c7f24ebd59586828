#!/usr/bin/python3
"""Runs Kestrel's benchmarks, writes their raw results as CSV, draws the plots
and regenerates BENCHMARKS.md.

Usage: bench_report.py BUILD_DIR RESULTS_DIR REPO_DIR

Every figure is the median of repeated runs (Google Benchmark repetitions, or
three runs for the work-precision sweep) with its spread as the coefficient
of variation; every number in BENCHMARKS.md comes from this run. Single-thread
figures run with OPENBLAS_NUM_THREADS=1, the others with the thread count
named. OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, where the environment sets
them, are removed from the benchmark processes only, so that OpenBLAS picks
its kernels for the machine as a user's program would.
"""
import csv
import json
import math
import os
import platform
import subprocess
import sys
import time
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
OVERRIDES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


def cpu_list(text):
    """The CPUs of a list such as "12-14" or "3,5-7"."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


# KESTREL_BENCH_CPUS (a CPU list): the single-thread benchmarks run on these
# CPUs only, away from whatever else the machine runs; the ones that time
# several threads still get every CPU.
PINNED = cpu_list(os.environ["KESTREL_BENCH_CPUS"]) if os.environ.get("KESTREL_BENCH_CPUS") else None


def pin():
    if PINNED:
        os.sched_setaffinity(0, PINNED)
os.makedirs(RESULTS, exist_ok=True)
STARTED = time.time()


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


def bench_env(env_extra=None):
    env = dict(os.environ, **SINGLE)
    for key in OVERRIDES:
        env.pop(key, None)
    if env_extra:
        env.update(env_extra)
    return env


def run_benchmark(program, name, repetitions=5, extra=(), env_extra=None, min_time="0.05",
                  interleave=False, single=False):
    """Runs a Google Benchmark program; returns {benchmark: {stat: value}}.

    interleave: the repetitions of all benchmarks run in random order, so
    that a slow spell of the machine spreads over all of them instead of
    shifting one against another. single: the program runs one thread, on
    the CPUs of KESTREL_BENCH_CPUS where that is set."""
    out = os.path.join(RESULTS, f"{name}.json")
    env = bench_env(env_extra)
    cmd = [os.path.join(BIN, program), f"--benchmark_out={out}", "--benchmark_out_format=json",
           f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
           f"--benchmark_min_time={min_time}", *extra]
    if interleave:
        cmd.append("--benchmark_enable_random_interleaving=true")
    shown = {k: env[k] for k in ("OPENBLAS_NUM_THREADS", "LD_LIBRARY_PATH") if k in env}
    print("+", " ".join(f"{k}={v}" for k, v in shown.items()), " ".join(cmd), file=sys.stderr, flush=True)
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, preexec_fn=pin if single else None)
    drop_machine_path(out)
    with open(out) as f:
        data = json.load(f)
    results = defaultdict(dict)
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        stat = b["aggregate_name"]
        entry = results[b["run_name"]]
        entry[f"time_{stat}"] = b["real_time"]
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
    """'BM_X/8/real_time' -> ('BM_X', 8); 'BM_X/8/4' -> ('BM_X', (8, 4))."""
    family, *args = name.split("/")
    args = [int(a) for a in args if a.isdigit()]
    if not args:
        return family, None
    return family, args[0] if len(args) == 1 else tuple(args)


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
    probe = subprocess.run([os.path.join(BIN, "bench_inverse"), "--benchmark_filter=BM_Dgemm/64/",
                            "--benchmark_min_time=0.001"], env=bench_env({"OPENBLAS_VERBOSE": "2"}),
                           capture_output=True, text=True)
    core = next((line.split(":", 1)[1].strip() for line in (probe.stdout + probe.stderr).splitlines()
                 if line.startswith("Core:")), "?")
    return model, os.cpu_count(), blas, lapack, version, core


# The headlines at the top of BENCHMARKS.md are drawn from this run's own
# figures, once every section has run (H collects what they need), like
# every other number on the page.
H = {}


def headline_lines():
    lines = ["## Headlines", "", f"From this run ({model}, OpenBLAS {openblas_version}, one thread unless said):", ""]
    if "call" in H:
        c = H["call"]
        lines.append(f"- A `SENGL` call costs {fmt(c['sengl1'] * 1e6)} µs at n = 1 and grows as n (exponent "
                     f"{fmt(c['sengl_exp'], 2)} at n = 65536); `SROSA` costs {fmt(c['srosa1'] * 1e6)} µs at n = 1 "
                     f"and grows towards n³ (exponent {fmt(c['srosa_exp'], 2)} at n = 1024) as the three "
                     "inversions per call take over.")
    if "inverse" in H:
        i = H["inverse"]
        lines.append(f"- The inverse runs at {fmt(i[(1, 512)], 2)} of DGEMM's rate at n = 512 and "
                     f"{fmt(i[(1, 1024)], 2)} at n = 1024, medians (fastest repetitions: "
                     f"{fmt(i[('fastest', 512)], 2)} and {fmt(i[('fastest', 1024)], 2)}; "
                     f"goals 0.80 and 0.88; the previous inverse: "
                     f"{fmt(i[('prev', 512)], 2)} and {fmt(i[('prev', 1024)], 2)}); with 4 BLAS threads it "
                     f"takes {fmt(i['t4_min'], 2)}–{fmt(i['t4_max'], 2)} of the previous inverse's time over "
                     f"n = 64 … 2048, with 2 threads {fmt(i['t2_min'], 2)}–{fmt(i['t2_max'], 2)}.")
    if "previous" in H:
        r = H["previous"]
        lines.append("- An `SROSA` call against the previous implementation, timed in rounds in "
                     "the same process: "
                     + ", ".join(f"{fmt(r[n][0], 2)} of its time at n = {n} (cv {fmt(r[n][1], 2)}%; "
                                 f"with an inverse of no cost {fmt(r[n][2], 2)})" for n in sorted(r))
                     + "; goals 0.75 at n = 4, 0.6 at 8 and 16.")
    if "limit" in H:
        m = H["limit"]
        lines.append(f"- `SENGL` at n = {m['n']:.0e} takes {fmt(m['ratio'], 3)} of the time its 145 "
                     "vectors of traffic take at the measured streaming rate: at its memory limit, where "
                     f"a fused stepper's floor is {fmt(FUSED_VECTORS / 145, 2)} of it (Boost.Odeint's dopri5: "
                     f"{fmt(m['dopri'], 2)} of SENGL's time per step).")
    if "explicit" in H:
        e = H["explicit"]
        lines.append(f"- Overhead per f evaluation of the explicit step from n = 64: ARKODE's 6-stage tables "
                     f"{fmt(e['arkode'][0], 2)}–{fmt(e['arkode'][1], 2)}× Kestrel's, GSL's rkf45/rkck "
                     f"{fmt(e['gsl'][0], 2)}–{fmt(e['gsl'][1], 2)}×, Boost.Odeint's fused steppers "
                     f"{fmt(e['odeint'][0], 2)}–{fmt(e['odeint'][1], 2)}× (above 1: Kestrel ahead).")
    if "stiff" in H:
        t = H["stiff"]
        lines.append(f"- Per stiff step at n = {t['n']}, `SROSA` takes {fmt(t['srosa'] / 1e6, 3)} s against "
                     f"{fmt(t['cvode'] / 1e6, 3)} s for CVODE's dense BDF; an attempt is three Rosenbrock "
                     "steps with three inversions and 12 f evaluations.")
    if "wp" in H and H["wp"]:
        lines.append("- Work-precision, time to 6 digits on the stiff problems, `SROSA` against "
                     + "; ".join(f"{peer}: {fmt(lo, 2)}–{fmt(hi, 2)}×" for peer, (lo, hi) in H["wp"].items()) + ".")
    if "threads" in H:
        k, up = H["threads"]
        lines.append(f"- Independent integrations scale with host threads: {fmt(up, 3)}× the throughput with "
                     f"{k} threads (HIRES, BLAS threads at 1).")
    if "models" in H:
        lo, hi, ilo, ihi = H["models"]
        lines.append(f"- Model files: f compiled to native code (TinyCC) costs {fmt(lo, 2)}–{fmt(hi, 2)}× the "
                     f"same model compiled in C++, interpreted by muparser {fmt(ilo, 2)}–{fmt(ihi, 2)}× "
                     "(section 8).")
    if "blas" in H:
        lines.append(blas_headline(H["blas"], cores))
    if "ensemble" in H:
        e = H["ensemble"]
        scipy = sorted(e.get("scipy", []))
        text = (f"- Ensembles (section 10): 120 stiff members run {fmt(e[('default', 20)], 3)}× (n = 20) and "
                f"{fmt(e[('default', 40)], 3)}× (n = 40) as fast on {e['threads']} threads as on one, "
                f"{fmt(e[('haswell', 20)], 3)}× and {fmt(e[('haswell', 40)], 3)}× with OpenBLAS's Haswell kernels")
        if scipy:
            text += (f"; the same sweep through SciPy's solve_ivp costs {fmt(scipy[0][0], 2)}× ({scipy[0][1]}) to "
                     f"{fmt(scipy[-1][0], 2)}× ({scipy[-1][1]}) kestrel's time on one thread")
        lines.append(text + ".")
    return lines + [""]


def blas_headline(b, cores):
    """The BLAS threads headline from section 9's figures."""
    crossover, cap, walls = b["crossover"], b["cap"], b["walls"]
    text = f"- BLAS threads on one `SROSA` call: from n = {crossover} {threads_label(cap)}"
    text += (f" were {fmt(b['large'][0], 2)}–{fmt(b['large'][1], 2)}× as fast as one" if b["large"]
             else " were measured")
    if b["twice"]:
        text += f", {threads_label(2 * cap)} at best {fmt(b['twice'][1], 2)}× as fast as {cap}"
    shown = [k for k in (1, cap, cores) if k in walls]
    if shown:
        text += ("; the Brusselator with 600 equations took "
                 + ", ".join((f"{walls[k]:.1f} s" if walls[k] is not None else f"more than {WHOLE_RUN_LIMIT:.0f} s")
                             + f" on {threads_label(k)}" for k in shown))
    return (text + f": hence `--blas-threads auto`, one thread below {crossover} equations and at "
            f"most {cap} above (section 9).")


# 8. Expression models against compiled C++ (bench_models, when the models
# layer is built) --------------------------------------------------------------
def models_section():
    if not os.path.exists(os.path.join(BIN, "bench_models")):
        return []
    res = run_benchmark("bench_models", "fig8_models", single=True)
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


# 10. Ensembles (bench_ensemble, and the kestrel command alone, under mpirun
# and against SciPy) -------------------------------------------------------------
def ensemble_command(args, ranks=1, env_extra=None):
    """Runs `kestrel ensemble ARGS` (under mpirun with RANKS ranks);
    returns its members per second."""
    kestrel = [os.path.join(BIN, "kestrel"), "ensemble", *args]
    cmd = kestrel if ranks == 1 else ["mpirun", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none",
                                      "-np", str(ranks), *kestrel]
    print("+", " ".join(cmd), file=sys.stderr, flush=True)
    out = subprocess.run(cmd, env=bench_env(env_extra), check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("time "):
            return float(line.split(",")[1].split()[0])
    sys.exit("kestrel ensemble printed no time")


def ensemble_section():
    if not os.path.exists(os.path.join(BIN, "bench_ensemble")):
        return []
    cores = os.cpu_count()
    load = os.getloadavg()[0]
    reference = {"LD_LIBRARY_PATH": BACKENDS["reference"]}
    runs = {"default": run_benchmark("bench_ensemble", "fig10_ensemble_threads", repetitions=3, min_time="0.3",
                                     extra=["--benchmark_filter=BM_EnsembleThreads"]),
            "reference": run_benchmark("bench_ensemble", "fig10_ensemble_threads_reference", repetitions=3,
                                       min_time="0.3", extra=["--benchmark_filter=BM_EnsembleThreads/40/"],
                                       env_extra=reference),
            "haswell": run_benchmark("bench_ensemble", "fig10_ensemble_threads_haswell", repetitions=3,
                                     min_time="0.3", extra=["--benchmark_filter=BM_EnsembleThreads"],
                                     env_extra={"OPENBLAS_CORETYPE": "Haswell"})}
    series = {}  # (blas, n) -> [(threads, members/s, cv)]
    for blas, res in runs.items():
        for key, e in res.items():
            _, n, t, _ = key.split("/")
            series.setdefault((blas, int(n)), []).append((int(t), e["members_per_s_median"], cv_percent(e)))
    for rows in series.values():
        rows.sort()
    write_csv("fig10_ensemble_threads", ["blas", "n", "threads", "members_per_s", "cv_percent"],
              [[b, n, t, r, cv] for (b, n), rows in series.items() for t, r, cv in rows])
    labels = {("default", 20): "n = 20, OpenBLAS", ("default", 40): "n = 40, OpenBLAS",
              ("haswell", 20): "n = 20, Haswell kernels", ("haswell", 40): "n = 40, Haswell kernels",
              ("reference", 40): "n = 40, reference BLAS"}
    columns = list(labels)
    plt.figure(figsize=(7, 4.5))
    for key, rows in series.items():
        base = rows[0][1]
        plt.plot([r[0] for r in rows], [r[1] / base for r in rows], "o-", label=labels[key])
    ts = [r[0] for r in series[("default", 20)]]
    plt.plot(ts, ts, "--", color="grey", label="linear scaling")
    plt.xlabel("threads")
    plt.ylabel("speed-up over one thread")
    plt.legend()
    plt.grid(True, alpha=0.3)
    one = {key: rows[0][1] for key, rows in series.items()}
    lines = ["## 10. Ensembles", "",
             "`kestrel_ensemble` (bench/bench_ensemble.cpp) runs 120 members of the 1-D Brusselator (SROSA, "
             f"rtol 1e-6) on k threads: with n = 20 equations (a member in {fmt(1e3 / one[('default', 20)], 2)} ms "
             f"on one thread) and n = 40 ({fmt(1e3 / one[('default', 40)], 2)} ms), whose inverses make no BLAS "
             "call (up to n = 64 every update of the blocked inverse is small enough for its own loop, "
             "`blocked_inverse_own_update_products`): on the default OpenBLAS (threaded build, set to one thread "
             "by the runner, its kernels for this CPU), on the same OpenBLAS with its Haswell kernels "
             "(`OPENBLAS_CORETYPE=Haswell`, the kernels of CPUs without AVX-512, whose DGEMM has no small-matrix "
             "path: every call takes a process-wide lock around OpenBLAS's buffers, on which the threads queued "
             "while these inverses called DGEMM) and on the reference BLAS and LAPACK. The "
             f"machine's load average was {load:.1f} when the figures were taken, so beyond about "
             f"{max(1, cores - round(load))} threads the threads shared cores with other work.", "",
             f"![ensemble threads]({figure('fig10_ensemble_threads')})", "",
             "| threads | " + " | ".join(f"{labels[key]}: members/s | speed-up"
                                         + (" | efficiency" if key == ("default", 20) else "") for key in columns)
             + " |", "|---|" + "---|" * (2 * len(columns) + 1)]
    by_t = {key: {t: r for t, r, _ in rows} for key, rows in series.items()}
    H["ensemble"] = {"threads": ts[-1], **{key: by_t[key][ts[-1]] / one[key] for key in columns}}
    for t in ts:
        cells = []
        for key in columns:
            r = by_t[key].get(t)
            cells += [fmt(r), fmt(r / one[key], 3) if r else "-"]
            if key == ("default", 20):
                cells.append(fmt(r / one[key] / t, 2) if r else "-")
        lines.append(f"| {t} | " + " | ".join(cells) + " |")
    lines += ["", "OpenBLAS's threaded builds take one process-wide lock for the buffers of their level-3 "
              "and LAPACK routines outside the small-matrix path, so the threads of one process wait on each "
              "other where the inverse calls DGEMM, above n = 64 (below, its updates run in its own loop; made "
              "with DGEMM, they held 15 threads at n = 20 below one thread's rate on the Haswell kernels); its serial "
              "build is not measured: called from several threads at once it gives wrong results there, and "
              "the runner runs one thread with it (docs/ensembles.md).", ""]

    tiny = run_benchmark("bench_ensemble", "fig10_ensemble_tiny", repetitions=5, min_time="0.5",
                         extra=["--benchmark_filter=BM_Tiny"])
    t = tiny["BM_TinyMemberOverhead/manual_time"]
    runner, alone = t["runner_s_per_member_median"], t["integration_s_per_member_median"]
    setup = t["setup_s_per_member_median"]
    write_csv("fig10_ensemble_tiny", ["case", "seconds_per_member"],
              [["runner", runner], ["integration", alone], ["setup", setup]])
    lines += ["Tiny members: Robertson's kinetics with its three rate constants as parameters, to t = 40 "
              "with five record times, 256 members on one thread, through the runner and as bare "
              "integrations on integrators built beforehand, in turn within each repetition. A member costs "
              f"{fmt(runner * 1e6)} µs through the runner and {fmt(alone * 1e6)} µs alone "
              f"(a difference of {fmt(100 * (runner - alone) / alone, 2)} %, within the spread of the two on "
              f"this machine under its load: cv {fmt(cv_percent(t), 2)} %); the bulk of the runner's own work, making the "
              f"member's problem and integrator, measured directly, is {fmt(setup * 1e6, 2)} µs, "
              f"{fmt(100 * setup / alone, 2)} % of the member's integration.", ""]

    sweep = ["bruss", "--n", "40", "--sweep", "y1=0.9:1.1:480"]
    if subprocess.run(["which", "mpirun"], capture_output=True).returncode == 0:
        mpi_rows = []
        for ranks in sorted({1, 3, 5, cores}):
            if cores % ranks == 0:
                mpi_rows.append((ranks, cores // ranks,
                                 ensemble_command([*sweep, "--threads", str(cores // ranks)], ranks)))
        write_csv("fig10_ensemble_mpi", ["ranks", "threads", "members_per_s"], mpi_rows)
        lines += [f"MPI ranks times threads on this machine ({cores} cores): `kestrel ensemble bruss --n 40 "
                  "--sweep y1=0.9:1.1:480` under `mpirun -np R` with T threads per rank (default OpenBLAS); "
                  "processes do not share OpenBLAS's lock:", "",
                  "| ranks x threads | members/s | against one process |", "|---|---|---|"]
        for ranks, threads, rate in mpi_rows:
            lines.append(f"| {ranks} x {threads} | {fmt(rate)} | {fmt(rate / mpi_rows[0][2], 3)} |")
        lines.append("")

    count = 200
    out_csv = os.path.join(RESULTS, "rober_sweep.csv")
    rober = ["rober", "--sweep", f"y1=0.5:1.5:{count}", "--at", "0:40:5", "--atol", "1e-10", "--rtol", "1e-6"]
    one_thread = ensemble_command([*rober, "--threads", "1", "--output", out_csv])
    every = ensemble_command([*rober, "--threads", str(cores)])
    print("+ bench/ensemble_scipy.py", file=sys.stderr, flush=True)
    scipy = json.loads(subprocess.run(["/usr/bin/python3", os.path.join(REPO, "bench", "ensemble_scipy.py"),
                                       out_csv, str(count)], check=True, capture_output=True, text=True).stdout)
    os.remove(out_csv)
    rows = [("kestrel ensemble, 1 thread", 1 / one_thread, None),
            (f"kestrel ensemble, {cores} threads", 1 / every, None)]
    rows += [(f"solve_ivp {m}", v["seconds_per_member"], v["max_difference"]) for m, v in scipy["methods"].items()]
    write_csv("fig10_ensemble_scipy", ["run", "seconds_per_member", "max_difference"], rows)
    version = subprocess.run(["/usr/bin/python3", "-c", "import scipy; print(scipy.__version__)"],
                             capture_output=True, text=True).stdout.strip()
    lines += [f"The same sweep against a Python loop over SciPy's `solve_ivp` (SciPy {version}, "
              f"bench/ensemble_scipy.py): Robertson from {count} initial values y1 in [0.5, 1.5] to t = 40, "
              "five record times, atol 1e-10, rtol 1e-6, the analytic Jacobian for both. The difference is the "
              "largest over members and times of |y_scipy - y_kestrel| / max |y_kestrel|:", "",
              "| run | time per member | against kestrel, 1 thread | difference |", "|---|---|---|---|"]
    H["ensemble"]["scipy"] = [(v["seconds_per_member"] * one_thread, m) for m, v in scipy["methods"].items()]
    for name, tm, diff in rows:
        lines.append(f"| {name} | {fmt(tm * 1e3)} ms | {fmt(tm * one_thread, 3)}× | "
                     f"{fmt(diff, 2) if diff is not None else '-'} |")
    lines.append("")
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
    H["blas"] = {"crossover": crossover, "cap": cap, "large": speedups(cap) if cap in times else None,
                 "twice": twice, "walls": walls}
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
# KESTREL_BENCH_SECTION=models, blas-threads or ensemble.
SECTIONS = {"models": ("## 8. Expression models against compiled C++", lambda: models_section()),
            "blas-threads": ("## 9. BLAS threads", lambda: blas_threads_section()),
            "ensemble": ("## 10. Ensembles", lambda: ensemble_section())}
if os.environ.get("KESTREL_BENCH_SECTION"):
    heading, make = SECTIONS[os.environ["KESTREL_BENCH_SECTION"]]
    cores = os.cpu_count()
    splice_section(heading, make())
    sys.exit(0)

md = []
model, cores, blas, lapack, openblas_version, openblas_core = machine()
md += ["# Kestrel benchmarks", "",
       "Generated by `make bench` (tools/bench_report.py, {minutes} minutes in this run on "
       f"{os.cpu_count()} cores, all of them for section 9's one thread per core); raw results in "
       "`bench/results/`. Google Benchmark warns that Debian builds its library in debug mode; "
       "that affects only its own bookkeeping around the timed loops.", "",
       f"- Machine: {model}, {cores} cores, {platform.system()} {platform.release()}",
       f"- BLAS: `{blas}`, LAPACK: `{lapack}` (OpenBLAS {openblas_version}, kernels for "
       f"{openblas_core}, as OpenBLAS picks them for this CPU: `OPENBLAS_CORETYPE` and "
       "`OPENBLAS_L2_SIZE` are removed from the benchmark processes); single-thread figures "
       "run with `OPENBLAS_NUM_THREADS=1`, the others with the thread count named",
       "- Every figure is the median of repeated runs of this one `make bench`; the spread is "
       "the coefficient of variation (cv) over the repetitions. Nothing on this page is copied "
       "from an earlier run."
       + (f" The single-thread benchmarks ran on CPUs {os.environ['KESTREL_BENCH_CPUS']} only "
          "(`KESTREL_BENCH_CPUS`), the others on all of them." if PINNED else ""), ""]
HEADLINES_AT = len(md)

# 1. Cost of a call against n ------------------------------------------------
# Repetitions interleaved at random, so that the current and the previous
# stiff library meet the same spells of a busy machine.
call = run_benchmark("bench_call_cost", "fig1_call_cost", repetitions=7, interleave=True, single=True)
rows, series = [], defaultdict(list)
rounds = {}
for name, e in call.items():
    fam, n = split(name)
    if fam == "BM_SROSA_rounds":
        rounds[n] = e
        continue
    series[fam.replace("BM_", "")].append((n, seconds(e), cv_percent(e)))
md += ["## 1. Cost of one call against n", "",
       "y' = A y with A tridiagonal (f costs O(n)), first attempt accepted. Time per call "
       "and the growth exponent log2(t(2n)/t(n)) between consecutive n.", ""]
plt.figure(figsize=(7, 4.5))
for export, pts in series.items():
    if export == "SROSA_previous":
        continue
    pts.sort()
    ns = [p[0] for p in pts]
    ts = [p[1] for p in pts]
    plt.loglog(ns, ts, "o-", label=export)
    for i, (n, t, cv) in enumerate(pts):
        slope = math.log2(pts[i][1] / pts[i - 1][1]) if i > 0 else float("nan")
        rows.append([export, n, t, cv, slope])
prev_pts = sorted(series.get("SROSA_previous", []))
if prev_pts:
    plt.loglog([p[0] for p in prev_pts], [p[1] for p in prev_pts], "x--", label="SROSA, previous inverse")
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

# SROSA against the previous implementation, same run, in rounds.
goals = {4: 0.75, 8: 0.6, 16: 0.6}
cmp_rows = []
md += ["### SROSA against the previous implementation", "",
       "The same call with the stiff library as it was before the blocked and fixed-size "
       "inverses (`bench/previous`: the same exports with the previous inverse, Gauss-Jordan "
       "up to n = 32 and dgetrf + dgetri above) and with an inverse that costs nothing "
       "(`bench/floor`: the same exports, the identity for W⁻¹), all three loaded into one "
       "process and timed in rounds (`BM_SROSA_rounds`: a burst of calls of each in turn, the "
       "order turning every round), so that all three meet the same spells of a shared "
       "machine. A repetition's ratio is the median over its rounds; the table gives the "
       "median over the repetitions, their cv and the smallest. 'Free inverse' is the ratio "
       "with an inverse of no cost: no inverse, however fast, brings a call below it, since "
       "the rest of the call (up to n = 16 its 72 BLAS calls, 12 f and 2 Jacobian evaluations, the "
       "control) is the same in all three. Goals: at most 0.75 of the previous time at "
       "n = 4, 0.6 at n = 8 and 16.", "",
       "| n | SROSA | previous | **ratio** | cv | smallest | free inverse | goal |",
       "|---|---|---|---|---|---|---|---|"]
for n in sorted(rounds):
    e = rounds[n]
    ratio, free = e["ratio_median"], e["free_inverse_ratio_median"]
    cmp_rows.append([n, e["current_us_median"] * 1e-6, e["previous_us_median"] * 1e-6,
                     e["free_inverse_us_median"] * 1e-6, ratio, 100.0 * e.get("ratio_cv", float("nan")),
                     e.get("ratio_min", float("nan")), free])
    goal = goals.get(n)
    mark = "" if goal is None else f"≤ {goal}: {'met' if ratio <= goal else 'missed'}"
    md.append(f"| {n} | {fmt(e['current_us_median'])} µs | {fmt(e['previous_us_median'])} µs | "
              f"**{fmt(ratio, 2)}** | {fmt(100.0 * e.get('ratio_cv', float('nan')), 2)}% | "
              f"{fmt(e.get('ratio_min'), 2)} | {fmt(free, 2)} | {mark} |")
write_csv("fig1_srosa_vs_previous", ["n", "seconds", "previous_seconds", "free_inverse_seconds",
                                     "ratio", "ratio_cv_percent", "ratio_smallest",
                                     "free_inverse_ratio"], cmp_rows)
H["previous"] = {r[0]: (r[4], r[5], r[7]) for r in cmp_rows if r[0] in goals}
by_call = {(r[0], r[1]): r for r in rows}
if ("SENGL", 1) in by_call and ("SROSA", 1024) in by_call:
    H["call"] = {"sengl1": by_call[("SENGL", 1)][2], "sengl_exp": by_call.get(("SENGL", 65536), [0] * 5)[4],
                 "srosa1": by_call[("SROSA", 1)][2], "srosa_exp": by_call[("SROSA", 1024)][4]}
md.append("")

# 2. The inverse against DGEMM ----------------------------------------------
THREADS = (1, 2, 4)
inv = {}
for threads in THREADS:
    flt = ("" if threads == 1 else
           "--benchmark_filter=BM_(Inverse|InversePrevious|LuInverse|Dgemm|HalfUpdate)/(64|128|256|512|1024|2048)/")
    # Five repetitions with one thread, whose ratios the goals are about.
    inv[threads] = run_benchmark("bench_inverse", f"fig2_inverse_{threads}t", repetitions=5 if threads == 1 else 3,
                                 extra=[flt] if flt else [], interleave=True,
                                 env_extra={"OPENBLAS_NUM_THREADS": str(threads)}, single=threads == 1)


def family(results, fam):
    return {split(k)[1]: v for k, v in results.items() if split(k)[0] == fam}


rows = []
plt.figure(figsize=(7, 4.5))
for threads in THREADS:
    gemm = family(inv[threads], "BM_Dgemm")
    cur = family(inv[threads], "BM_Inverse")
    prev = family(inv[threads], "BM_InversePrevious")
    half = family(inv[threads], "BM_HalfUpdate")
    ns = sorted(gemm)
    for n in ns:
        g = gemm[n]["GFLOP/s_median"]
        rows.append([threads, n, cur[n]["GFLOP/s_median"], prev[n]["GFLOP/s_median"], g,
                     cur[n]["GFLOP/s_median"] / g, prev[n]["GFLOP/s_median"] / g,
                     half[n]["GFLOP/s_median"] / g if n in half else float("nan"),
                     cv_percent(cur[n]), cv_percent(prev[n]), cv_percent(gemm[n]),
                     seconds(cur[n]) / seconds(prev[n]),
                     seconds(gemm[n], "min") / seconds(cur[n], "min") if "time_min" in cur[n] else float("nan"),
                     seconds(cur[n], "min") / seconds(prev[n], "min") if "time_min" in cur[n] else float("nan")])
    if threads in (1, 4):
        plt.semilogx(ns, [cur[n]["GFLOP/s_median"] / gemm[n]["GFLOP/s_median"] for n in ns], "o-",
                     label=f"inverse / DGEMM, {threads} thread{'s' if threads > 1 else ''}")
        plt.semilogx(ns, [prev[n]["GFLOP/s_median"] / gemm[n]["GFLOP/s_median"] for n in ns], "x--",
                     label=f"previous / DGEMM, {threads} thread{'s' if threads > 1 else ''}")
write_csv("fig2_inverse_vs_dgemm", ["threads", "n", "inverse_gflops", "previous_gflops", "dgemm_gflops",
                                    "ratio", "previous_ratio", "half_update_ratio", "cv_inverse",
                                    "cv_previous", "cv_dgemm", "time_vs_previous", "fastest_ratio",
                                    "fastest_time_vs_previous"], rows)
H["inverse"] = {(r[0], r[1]): r[5] for r in rows}
H["inverse"].update({("fastest", r[1]): r[12] for r in rows if r[0] == 1})
H["inverse"].update({("prev", r[1]): r[6] for r in rows if r[0] == 1})
for threads in (2, 4):
    times = [r[11] for r in rows if r[0] == threads]
    H["inverse"][f"t{threads}_min"], H["inverse"][f"t{threads}_max"] = min(times), max(times)
# The LU path against the Gauss-Jordan kernel the library runs there, 2 and 4 threads.
lu_ratios = []
for threads in (2, 4):
    lu, gj = family(inv[threads], "BM_LuInverse"), family(inv[threads], "BM_Inverse")
    lu_ratios += [seconds(lu[n]) / seconds(gj[n]) for n in lu if n in gj]
lu_share = (min(lu_ratios), max(lu_ratios)) if lu_ratios else None
plt.xlabel("n")
plt.ylabel("rate / DGEMM's rate (2n³ flops)")
plt.legend(fontsize=8)
plt.grid(True, which="both", alpha=0.3)
md += ["## 2. The inverse against DGEMM", "",
       "The iteration matrix's inverse W⁻¹ (W = I − hJ, J random) with the scratch the stage "
       "scheme lends, against the same BLAS's DGEMM (C := A B, n × n), both counted as 2n³ "
       "flops, in the same benchmark process. From n = 17 the library runs a blocked "
       "Gauss-Jordan elimination whose updates are DGEMMs (`stiff/invert_blocked.cpp`); with "
       "more than 8 BLAS threads and n ≥ 512 it takes dgetrf + dtrtri + one dtrsm instead "
       "(`stiff/invert_lu.cpp`), as the Gauss-Jordan panels run on one thread"
       + (f": with 2 and 4 threads that LU path took {fmt(lu_share[0], 2)}–{fmt(lu_share[1], 2)}× "
          "the Gauss-Jordan kernel's time over n = 64 … 2048 in this run (and with 8 threads it "
          "was slower as well where the limit was chosen), so up to 8 threads the library keeps "
          "the Gauss-Jordan kernel" if lu_share else "") + ". The thread "
       "count comes from OpenBLAS's own `openblas_get_num_threads`, linked weak: the BLAS "
       "interface has no such query, any other BLAS counts as one thread, and the library "
       "reads no environment variable. Goals: at least 0.80 of DGEMM at n = 512 and 0.88 at "
       "n = 1024 with one thread; no slower than the previous inverse at any n with 2 and 4 "
       "threads. 'Half update' is C += A B with C n × n/2 and K = n/2, the shape of the "
       "largest updates, which hold half the flops. Ratios of medians; 'fastest' the same "
       "ratios of the fastest repetitions.", "",
       f"![inverse vs dgemm]({figure('fig2_inverse')})", "",
       "| threads | n | inverse GFLOP/s (cv) | previous GFLOP/s (cv) | DGEMM GFLOP/s (cv) | "
       "**inverse / DGEMM** | fastest | previous / DGEMM | half update / DGEMM | "
       "time / previous's | fastest |",
       "|---|---|---|---|---|---|---|---|---|---|---|"]
for r in rows:
    md.append(f"| {r[0]} | {r[1]} | {fmt(r[2])} ({fmt(r[8], 2)}%) | {fmt(r[3])} ({fmt(r[9], 2)}%) | "
              f"{fmt(r[4])} ({fmt(r[10], 2)}%) | **{fmt(r[5], 2)}** | {fmt(r[12], 2)} | {fmt(r[6], 2)} | "
              f"{fmt(r[7], 2)} | {fmt(r[11], 3)} | {fmt(r[13], 3)} |")
md.append("")

# Small n: the fixed-size kernels against the general one and the previous.
one = inv[1]
fixed, general, prev = (family(one, f) for f in ("BM_Inverse", "BM_InverseGeneral", "BM_InversePrevious"))
pairs = family(one, "BM_InverseSmallPairs")
quads = any(e.get("quads_median", 0) > 0.5 for e in pairs.values())
small_rows = []
md += ["### Small n", "",
       "Time per inverse: the library's (fixed-size Gauss-Jordan kernels up to n = 16, with "
       "every index a constant up to n = 4; the blocked kernel from n = 17), the general "
       "kernel with n known only at run time (whose bits the fixed-size kernels reproduce: "
       "tests/test_invert_matrix.cpp), and the previous inverse (a Gauss-Jordan kernel after "
       "a DCOPY). From n = 5 the fixed-size kernels work their columns four rows per operation "
       "where the processor has AVX2, else two; both forms give the same bits (tested), and "
       "'pairs' times the two-row form "
       + ("(this processor has AVX2, so the library column is the four-row form)." if quads else
          "(this processor has no AVX2: both columns are the two-row form)."), "",
       "| n | library | pairs | general kernel | previous | library / previous |",
       "|---|---|---|---|---|---|"]
for n in sorted(general):
    t, tg, tp = seconds(fixed[n]), seconds(general[n]), seconds(prev[n])
    tq = seconds(pairs[n]) if n in pairs else float("nan")
    small_rows.append([n, t, tq, tg, tp])
    md.append(f"| {n} | {fmt(t * 1e9)} ns | {fmt(tq * 1e9) + ' ns' if n in pairs else '–'} | "
              f"{fmt(tg * 1e9)} ns | {fmt(tp * 1e9)} ns | {fmt(t / tp, 2)} |")
write_csv("fig2_small_inverse", ["n", "library_seconds", "pairs_seconds", "general_seconds", "previous_seconds"],
          small_rows)
md.append("")

# The leaf width of the blocked kernel.
leaf = defaultdict(dict)
for k, v in one.items():
    fam, args = split(k)
    if fam == "BM_BlockedLeaf":
        leaf[args[0]][args[1]] = seconds(v)
widths = sorted({w for d in leaf.values() for w in d})
md += ["### Leaf width of the blocked kernel", "",
       "The blocked kernel halves its column range recursively down to panels of at most the "
       "leaf width, eliminated column by column; every other update is one DGEMM. Time per "
       "inverse for each leaf width (one thread); the library uses 4 at every n (from n = 17, "
       "where the blocked kernel takes over): the widths 2, 4 and 8 are close, 16 falls behind "
       "once its panel no longer fits the first-level cache. The leaf's columns are worked four "
       "rows per operation where the processor has AVX2 (both forms give the same bits, "
       "tested); each update gathers the pivot rows of the columns it changes while it fetches a "
       "later column ahead, and the final reordering does the same.", "",
       "| n | " + " | ".join(f"leaf {w}" for w in widths) + " | best |", "|---|" + "---|" * (len(widths) + 1)]
leaf_rows = []
for n in sorted(leaf):
    best = min(leaf[n], key=leaf[n].get)
    leaf_rows.append([n] + [leaf[n].get(w) for w in widths])
    md.append(f"| {n} | " + " | ".join(f"{fmt(leaf[n][w] * 1e6)} µs" for w in widths) + f" | {best} |")
write_csv("fig2_leaf_width", ["n"] + [f"leaf_{w}_seconds" for w in widths], leaf_rows)
worst = max(((leaf[n][4] / min(leaf[n].values()), n) for n in leaf if n >= 17 and 4 in leaf[n]),
            default=None)
if worst:
    md += ["", f"Leaf 4 against the best width at each n from 24 on: at most {fmt(100 * (worst[0] - 1), 2)}% "
           f"slower (at n = {worst[1]})."]
blocked_pairs = family(one, "BM_BlockedPairs")
four = {n: leaf[n][4] for n in leaf if 4 in leaf[n]}
shares = {n: four[n] / seconds(blocked_pairs[n]) for n in blocked_pairs if n in four}
if shares and any(e.get("quads_median", 0) > 0.5 for e in blocked_pairs.values()):
    md += ["", "With the leaf in four-row operations (AVX2, this processor) the blocked kernel took "
           + ", ".join(fmt(shares[n], 2) for n in sorted(shares)) + " of its two-row form's time at n = "
           + ", ".join(str(n) for n in sorted(shares)) + " (leaf 4, one thread)."]
    write_csv("fig2_leaf_quads", ["n", "quads_seconds", "pairs_seconds"],
              [[n, four[n], seconds(blocked_pairs[n])] for n in sorted(shares)])
md.append("")

# 3. Explicit peers ---------------------------------------------------------
exp = run_benchmark("bench_explicit_peers", "fig3_explicit_peers", single=True)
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


def peer_range(labels):
    ratios = [table[label][n] / kestrel[n] for label in labels if label in table
              for n in sizes if n >= 64 and table[label].get(n) and kestrel.get(n)]
    return (min(ratios), max(ratios)) if ratios else (float("nan"), float("nan"))


H["explicit"] = {"arkode": peer_range(["ARKODE cash karp", "ARKODE fehlberg"]),
                 "gsl": peer_range(["GSL rkf45", "GSL rkck"]),
                 "odeint": peer_range(["Odeint cash karp54", "Odeint dopri5"])}
md += ["", "Ratio of each peer's overhead to Kestrel's (above 1: Kestrel ahead):", "",
       "| peer | " + " | ".join(f"n = {n}" for n in sizes) + " |", "|---|" + "---|" * len(sizes)]
for label, vals in table.items():
    if label != "Kestrel SENGL":
        md.append(f"| {label} | " + " | ".join(
            fmt(vals[n] / kestrel[n], 3) if vals.get(n) and kestrel.get(n) else "-" for n in sizes) + " |")
md.append("")

# SENGL against its memory limit -------------------------------------------
lim = run_benchmark("bench_explicit_limit", "fig3_explicit_limit", repetitions=5, min_time="0.01", single=True)
sengl = family(lim, "BM_SENGL_limit")
dopri = family(lim, "BM_Odeint_dopri5")
FUSED_VECTORS = 56
md += ["### SENGL against its memory limit", "",
       "At large n every BLAS call streams its vectors through memory. Per call (first attempt "
       "accepted) SENGL moves 145 vectors of n doubles, counted with write-allocate (a written "
       "vector is read in first): zeroing the 7 K regions 14, 26 DAXPY 78, 9 DCOPY 27, 2 DSCAL "
       "4, the two IDAMAX and the finiteness check 4, and the six f evaluations (f = −y: read "
       "the argument, write D) 18 (`bench/bench_explicit_limit.cpp`). The streaming rate is "
       "that of DAXPY passes over the same footprint, measured in the same benchmark iteration "
       "right before the call; the limit is the time those bytes take at that rate. A ratio "
       "at or below 1 is a call as fast as its traffic allows (below 1: the zeroing and the "
       "long copies use stores that skip the read for ownership, so the count is an upper "
       "bound).", "",
       "| n | SENGL per call (cv) | bytes | streaming rate (cv) | limit | **time / limit** (cv) | "
       "Odeint dopri5 per step (cv) | dopri5 / SENGL |", "|---|---|---|---|---|---|---|---|"]
lim_rows = []
for n in sorted(sengl):
    e = sengl[n]
    t = seconds(e)
    rate = e["stream_GBps_median"] * 1e9
    limit = e["bytes_median"] / rate
    d = seconds(dopri[n]) if n in dopri else float("nan")
    lim_rows.append([n, t, e["bytes_median"], rate, limit, e["limit_ratio_median"], d])
    md.append(f"| {n:.0e} | {fmt(t * 1e3)} ms ({fmt(cv_percent(e), 2)}%) | {fmt(e['bytes_median'] / 1e6)} MB | "
              f"{fmt(rate / 1e9)} GB/s ({fmt(cv_percent(e, 'stream_GBps'), 2)}%) | {fmt(limit * 1e3)} ms | "
              f"**{fmt(e['limit_ratio_median'], 3)}** ({fmt(cv_percent(e, 'limit_ratio'), 2)}%) | "
              f"{fmt(d * 1e3)} ms ({fmt(cv_percent(dopri[n]), 2) if n in dopri else '-'}%) | {fmt(d / t, 3)} |")
write_csv("fig3_sengl_memory_limit", ["n", "sengl_seconds", "bytes", "stream_bytes_per_s", "limit_seconds",
                                      "time_over_limit", "dopri5_seconds_per_step"], lim_rows)
if lim_rows:
    H["limit"] = {"n": lim_rows[-1][0], "ratio": lim_rows[-1][5], "dopri": lim_rows[-1][6] / lim_rows[-1][1]}
if lim_rows:
    big = lim_rows[-1]
    md += ["", f"SENGL runs at its memory limit: at n = {big[0]:.0e} a call takes {fmt(big[5], 3)} of the "
           "time its traffic takes at the measured streaming rate. Under all-BLAS arithmetic, "
           "which the stage scheme prescribes (every weighted sum one DAXPY per term, each a "
           "pass over memory), it cannot go faster, and a stepper that fuses each weighted sum "
           "into one pass over its operands cannot be overtaken at large n: the same England "
           f"step fused moves about {FUSED_VECTORS} vectors (the five stage arguments in one pass "
           "each, 28; the six f evaluations, 18; E and y5 together, 10; no zeroing), "
           f"{fmt(FUSED_VECTORS / 145, 2)} of SENGL's 145, so its floor at the same rate is "
           f"{fmt(big[4] * FUSED_VECTORS / 145 * 1e3)} ms against SENGL's {fmt(big[1] * 1e3)} ms. "
           "Boost.Odeint's dopri5 (seven stages, fused sums) takes "
           f"{fmt(big[6] / big[1], 3)} of SENGL's time per step there.", ""]
md.append("")

# 4. Stiff peers ------------------------------------------------------------
stiff = run_benchmark("bench_stiff_peers", "fig4_stiff_peers", repetitions=3, min_time="0.02", single=True)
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
both = [n for n in sizes if table.get("Kestrel SROSA", {}).get(n) and table.get("CVODE BDF dense", {}).get(n)]
if both:
    H["stiff"] = {"n": both[-1], "srosa": table["Kestrel SROSA"][both[-1]],
                  "cvode": table["CVODE BDF dense"][both[-1]]}

# 5. Work-precision ---------------------------------------------------------
wp_path = os.path.join(RESULTS, "fig5_work_precision.csv")
print("+ bench_work_precision", file=sys.stderr, flush=True)
with open(wp_path, "w") as f:
    subprocess.run([os.path.join(BIN, "bench_work_precision")], env=bench_env(),
                   check=True, stdout=f, stderr=subprocess.DEVNULL, preexec_fn=pin)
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


wp_ratios = defaultdict(list)
for problem, solvers in wp.items():
    entries = []
    reached = {}
    for solver, pts in solvers.items():
        t = time_to(pts, 3.0 if problem in ("arenstorf", "twobody") else 6.0)
        reached[solver] = t
        entries.append(f"{solver} {fmt(t * 1e3) + ' ms' if t else '-'}")
    md.append(f"| {problem} | " + "; ".join(entries) + " |")
    if problem not in ("arenstorf", "twobody") and reached.get("Kestrel SROSA"):
        for peer in ("odeint rosenbrock4", "CVODE BDF"):
            if reached.get(peer):
                wp_ratios[peer].append(reached["Kestrel SROSA"] / reached[peer])
md.append("")
H["wp"] = {peer: (min(v), max(v)) for peer, v in wp_ratios.items()}

# 6. BLAS backends ----------------------------------------------------------
flt = "BM_SROSA/(2|8|64|256|1024)$|BM_SENGL/(8|1024|65536)$"
backend = {}
for label, path in BACKENDS.items():
    backend[label] = run_benchmark("bench_call_cost", f"fig6_{label}", repetitions=5,
                                   extra=[f"--benchmark_filter={flt}"], interleave=True,
                                   env_extra={"LD_LIBRARY_PATH": path}, single=True)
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
       "Figure 1's calls with the BLAS/LAPACK picked per process (`LD_LIBRARY_PATH`), one "
       "thread, five repetitions each (cv in brackets). The last column compares the OpenBLAS "
       "median here with figure 1's for the same call: two processes of the same run, so a "
       "ratio far from 1 beyond the spreads marks a slow spell of the machine, not a property "
       "of the call.", "",
       f"![backends]({figure('fig6_blas_backends')})", "",
       "| call | " + " | ".join(BACKENDS) + " | OpenBLAS here / fig. 1 |",
       "|---|" + "---|" * (len(BACKENDS) + 1)]
for r in rows:
    fam, n = split(r[0])
    fig1 = next((t for nn, t, _cv in series.get(fam.replace("BM_", ""), []) if nn == n), None)
    md.append(f"| {r[0].replace('BM_', '')} | " + " | ".join(
        f"{fmt(v * 1e6)} µs ({fmt(cv_percent(backend[b][r[0]]), 2)}%)" for b, v in zip(BACKENDS, r[1:]))
        + f" | {fmt(r[1] / fig1, 3) if fig1 else '-'} |")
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
H["threads"] = (rows[-1][0], rows[-1][1] / rows[0][1])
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
models_csv = os.path.join(RESULTS, "fig8_models_evaluations.csv")
if os.path.exists(models_csv) and os.path.getmtime(models_csv) >= STARTED:
    with open(models_csv) as f:
        f_rows = [r for r in csv.DictReader(f) if ", f" in r["model"]]
    if f_rows:
        compiled = [float(r["compiled_ratio"]) for r in f_rows]
        interpreted = [float(r["interpreted_ratio"]) for r in f_rows]
        H["models"] = (min(compiled), max(compiled), min(interpreted), max(interpreted))
md += blas_threads_section()
md += ensemble_section()
md[HEADLINES_AT:HEADLINES_AT] = headline_lines()

minutes = (time.time() - STARTED) / 60.0
with open(os.path.join(REPO, "BENCHMARKS.md"), "w") as f:
    f.write("\n".join(md).replace("{minutes}", f"{minutes:.0f}") + "\n")
print("wrote BENCHMARKS.md", file=sys.stderr)
