#!/usr/bin/env python3
"""Prints full-pass / bare-loop ratios from plivet_bench's JSON output.

    build-release/bench/plivet_bench --benchmark_repetitions=5 \
        --benchmark_out=bench.json --benchmark_out_format=json
    bench/ratios.py bench.json
"""
import json
import re
import sys

MODES = ["Overwrite (Simple)", "Overwrite (Gradient)", "Blend (Simple)", "Blend (Gradient)"]
LIMIT = {1: 1.25}  # every other formula: 1.10


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    # Medians when repetitions were run, the single run otherwise.
    per_iter = {}
    for run in runs:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name = run.get("run_name", run["name"])
        if run.get("run_type") == "iteration" and any(
            r.get("run_type") == "aggregate" for r in runs
        ):
            continue
        if "time/iter" in run:
            per_iter[name.removesuffix("/real_time")] = run["time/iter"] * 1e9
    failed = 0
    print(f"{'formula':>7} {'mode':<22} {'bare ns':>8} {'full ns':>8} {'ratio':>6}")
    for name, full in sorted(per_iter.items()):
        m = re.match(r"BM_Full<(\d+)>/mode:(\d)$", name)
        if not m:
            continue
        fid, mode = int(m[1]), int(m[2])
        bare = per_iter.get(f"BM_Bare<{fid}>")
        if bare is None:
            continue
        ratio = full / bare
        limit = LIMIT.get(fid, 1.10)
        mark = "" if ratio <= limit else f"  above {limit:.2f}"
        failed += ratio > limit
        print(f"{fid:>7} {MODES[mode]:<22} {bare:8.2f} {full:8.2f} {ratio:6.3f}{mark}")
    m = {k: v for k, v in ((r.get("run_name", r["name"]), r) for r in runs)}
    writers = [r for r in runs if r["name"].startswith("BM_ExportWriters") and
               r.get("aggregate_name", "median") == "median"]
    buffer = [r for r in runs if r["name"].startswith("BM_ExportOneBuffer") and
              r.get("aggregate_name", "median") == "median"]
    if writers and buffer:
        w, b = writers[-1]["real_time"], buffer[-1]["real_time"]
        print(f"export: writers {w:.2f} ms, one buffer {b:.2f} ms, ratio {w / b:.3f}"
              + ("" if w / b <= 1.5 else "  above 1.50"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
