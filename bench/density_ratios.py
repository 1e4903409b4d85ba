#!/usr/bin/env python3
"""Sums up plivet_bench_density's JSON output against the density figures.

    build/bench/plivet_bench_density --benchmark_repetitions=3 \
        --benchmark_out=density.json --benchmark_out_format=json
    bench/density_ratios.py density.json

Prints the one-thread pass / bare loop ratios (limit 1.25), the speed-up of
T threads over one (limit 0.8 x T, "Density (Simple)"; "Density
(Gradient)" for reference) beside that of T separate one-thread passes on
grids of their own and of the bare steps on T threads, the re-tone times
at 1920 x 1080, oversample 2 (limit 10 ms; during a pass for reference),
the pass as it is over the pass before (BM_DensityLanes: formula 1 at
least 2.5 x "Density (Simple)" and 2.2 x "Density (Gradient)" on all
threads and 2.5 x Simple on one, formula 3 at least 1.3 x on all threads,
the others for reference) and the peak memory of a pass (at most the grid,
126.6 MiB, plus 20 MiB per thread and 16 MiB for the rest; flat over the
iteration count). Exits 1 if a figure misses its limit.

With --before, compares two builds instead: the runs of the pass as it is
(way 1) of this build against those of the build before, each side the
median over its files, so that the two binaries can be run in turn:

    for i in 1 2 3; do
      before/plivet_bench_density --benchmark_filter='(Lanes|EveryFormula).*way:1' \
          --benchmark_out=before$i.json --benchmark_out_format=json
      build/bench/plivet_bench_density --benchmark_filter='(Lanes|EveryFormula).*way:1' \
          --benchmark_out=now$i.json --benchmark_out_format=json
    done
    bench/density_ratios.py --before before*.json -- now*.json

The limits: formula 1 of BM_DensityLanes at least 1.35 x "Density
(Simple)" on all threads and 1.3 x on one, 1.3 x "Density (Gradient)" on
all threads; no formula of BM_DensityEveryFormula under 0.95 x.
"""
import statistics
import json
import re
import sys


def medians(runs):
    """name -> run, the median where repetitions were run."""
    have_aggregates = any(r.get("run_type") == "aggregate" for r in runs)
    out = {}
    for run in runs:
        if have_aggregates:
            if run.get("run_type") != "aggregate" or run.get("aggregate_name") != "median":
                continue
        out[run.get("run_name", run["name"]).removesuffix("/real_time")] = run
    return out


def main(path):
    with open(path) as f:
        runs = medians(json.load(f)["benchmarks"])
    missed = 0

    print("orbits 1: pass / bare loop (limit 1.25)")
    for name, run in sorted(runs.items()):
        m = re.match(r"BM_DensityPass<(\d+)>/oversample:(\d)/gradient:(\d)/threads:(\d)", name)
        if not m:
            continue
        bare = runs.get(f"BM_DensityBare<{m[1]}>")
        if bare is None:
            continue
        ratio = run["time/iter"] / bare["time/iter"]
        mode = "Gradient" if m[3] == "1" else "Simple"
        mark = "" if ratio <= 1.25 else "  above 1.25"
        missed += ratio > 1.25
        how = "one thread " if m[4] == "1" else "two threads"
        print(f"  formula {m[1]:>2}  oversample {m[2]}  {mode:<8} {how} {ratio:6.3f}{mark}")

    def curve(bench):
        """(formula, threads) -> (speed-up over one thread, run)."""
        out = {}
        for name, run in runs.items():
            m = re.fullmatch(bench + r"/threads:(\d+)/formula:(\d+)", name)
            if not m:
                continue
            one = runs.get(f"{bench}/threads:1/formula:{m[2]}")
            if one:
                out[(int(m[2]), int(m[1]))] = (
                    run["items_per_second"] / one["items_per_second"], run, one)
        return out

    for bench, mode, limited in (("BM_DensityScaling", "Simple", True),
                                 ("BM_DensityScalingGradient", "Gradient", False)):
        points = curve(bench)
        if not points:
            continue
        print(f"scaling, Density ({mode}): speed-up over one thread"
              + (" (limit 0.8 x T)" if limited else ""))
        for (formula, t), (speedup, run, one) in sorted(points.items()):
            mark = ""
            if limited and speedup < 0.8 * t:
                mark = f"  below {0.8 * t:.1f}"
                missed += 1
            cpu, base = run.get("cpu_ns/iter"), one.get("cpu_ns/iter")
            extra = f"  processor time per step {cpu / base:5.2f} x one thread's" if cpu and base else ""
            print(f"  formula {formula:>2}  threads {t:>3}  {speedup:6.2f}{mark}{extra}")

    for bench, what in (("BM_DensityScalingUnshared",
                         "T one-thread passes at once, each on a grid of its own"),
                        ("BM_BareScaling", "the bare steps on T threads, nothing counted")):
        points = curve(bench)
        if points:
            print(f"for reference: {what}")
            for (formula, t), (speedup, _, _) in sorted(points.items()):
                print(f"  formula {formula:>2}  threads {t:>3}  {speedup:6.2f}")

    line = runs.get("BM_LineBetweenProcessors")
    if line and "ns/move" in line:
        print(f"a cache line moves between two processors in {line['ns/move'] * 1e9:.0f} ns")

    print("re-tone, 1920 x 1080, oversample 2 (limit 10 ms)")
    for name, run in sorted(runs.items()):
        if name.startswith("BM_Retone"):
            ms = run["real_time"] if run.get("time_unit") == "ms" else run["real_time"] / 1e6
            mark = "" if ms < 10 else "  above 10 ms"
            missed += ms >= 10 and "threads:0" in name
            print(f"  {run.get('label', name):<32} {ms:7.2f} ms{mark}")

    print("the pass as it is over the pass before, 1920 x 1080, oversample 2")
    limits = {(1, 0, 0): 2.5, (1, 1, 0): 2.2, (1, 0, 1): 2.5, (3, 0, 0): 1.3, (3, 1, 0): 1.3}
    for name, run in sorted(runs.items()):
        m = re.fullmatch(r"BM_DensityLanes/formula:(\d+)/gradient:(\d)/threads:(\d+)/way:1", name)
        if not m:
            continue
        before = runs.get(name[: -len("1")] + "0")
        if before is None:
            continue
        ratio = before["real_time"] / run["real_time"]
        limit = limits.get((int(m[1]), int(m[2]), int(m[3])))
        mark = "" if limit is None or ratio >= limit else f"  under {limit}"
        missed += limit is not None and ratio < limit
        mode = "Gradient" if m[2] == "1" else "Simple"
        threads = "all" if m[3] == "0" else m[3]
        print(f"  formula {m[1]:>2}  {mode:<8} threads {threads:>3}  {ratio:6.2f}{mark}")

    print("every formula: steps per second (M), before -> now, and the ratio")
    every = {}
    for name, run in runs.items():
        m = re.fullmatch(
            r"BM_DensityEveryFormula/formula:(\d+)/gradient:(\d)/threads:(\d+)/way:(\d)", name)
        if m:
            every[tuple(int(g) for g in m.groups())] = run["items_per_second"] / 1e6
    for formula in sorted({k[0] for k in every}):
        cells = []
        for gradient in (0, 1):
            for threads in (1, 0):
                before = every.get((formula, gradient, threads, 0))
                now = every.get((formula, gradient, threads, 1))
                if before and now:
                    cells.append(f"{before:6.0f} -> {now:6.0f} {now / before:5.2f}")
                else:
                    cells.append(" " * 23)
        print(f"  formula {formula:>2}  " + "  |  ".join(cells))
    if every:
        print("  (columns: Simple one thread, Simple all, Gradient one thread, Gradient all)")

    print("peak memory, 1920 x 1080, oversample 2, Density (Gradient)")
    peaks = {}
    for name, run in runs.items():
        m = re.match(r"BM_DensityPeakMemory/threads:(\d+)/steps:(\d+)/orbits:(\d+)", name)
        if m:
            peaks[(int(m[1]), int(m[2]), int(m[3]))] = (run["peak_MiB"], run.get("threads", 1))
    for key in sorted(peaks):
        peak, threads = peaks[key]
        limit = 126.6 + 20 * threads + 16
        mark = "" if peak <= limit else f"  above {limit:.0f} MiB"
        missed += peak > limit
        print(f"  threads {key[0]:>2} (0: all)  steps {key[1]:>9}  orbits {key[2]:>3}  "
              f"{peak:8.1f} MiB{mark}")
    peaks = {k: v[0] for k, v in peaks.items()}
    by_steps = [v for (t, n, o), v in peaks.items() if o == 1]
    if by_steps:
        growth = max(by_steps) / min(by_steps) - 1
        print(f"  growth over iteration counts: {growth * 100:.1f}%")
    return 1 if missed else 0


def speeds(paths):
    """name -> the median items per second of a way 1 run over the files."""
    seen = {}
    for path in paths:
        with open(path) as f:
            for name, run in medians(json.load(f)["benchmarks"]).items():
                if name.endswith("/way:1") and "items_per_second" in run:
                    seen.setdefault(name, []).append(run["items_per_second"])
    return {name: statistics.median(v) for name, v in seen.items()}


def compare(before_paths, now_paths):
    before, now = speeds(before_paths), speeds(now_paths)
    missed = 0
    limits = {(1, 0, 0): 1.35, (1, 0, 1): 1.3, (1, 1, 0): 1.3}
    print("this build over the build before (items per second, medians)")
    for bench in ("BM_DensityLanes", "BM_DensityEveryFormula"):
        rows = []
        for name in now:
            m = re.fullmatch(bench + r"/formula:(\d+)/gradient:(\d)/threads:(\d+)/way:1", name)
            if m and name in before:
                rows.append((tuple(int(g) for g in m.groups()), name))
        if not rows:
            continue
        print(f"  {bench}")
        for (formula, gradient, threads), name in sorted(rows):
            ratio = now[name] / before[name]
            limit = limits.get((formula, gradient, threads)) if bench == "BM_DensityLanes" else None
            if bench == "BM_DensityEveryFormula":
                limit = 0.95
            mark = "" if limit is None or ratio >= limit else f"  under {limit}"
            missed += limit is not None and ratio < limit
            mode = "Gradient" if gradient else "Simple"
            how = "all" if threads == 0 else str(threads)
            print(f"    formula {formula:>2}  {mode:<8} threads {how:>3}  "
                  f"{before[name] / 1e6:7.0f} -> {now[name] / 1e6:7.0f} M/s  {ratio:5.2f}{mark}")
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--before":
        split = sys.argv.index("--")
        sys.exit(compare(sys.argv[2:split], sys.argv[split + 1:]))
    sys.exit(main(sys.argv[1]))
