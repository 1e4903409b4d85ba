#!/usr/bin/env python3
"""plivet.render beside plivet-render, interleaved in one run, for the
standard density picture of the pass benchmarks: formula 1's benchmark
orbit at 1920 x 1080, oversample 2, 8 orbits a thread of 1,000,000 steps.

    PYTHONPATH=build/python python3 bench/python_render.py --build build

Each round times, in turn, plivet-render writing the picture as a BMP to
/dev/shm (the process, the load of the listing, the pass, the tone, the
file) and plivet.render (the pass, the tone, the array); and plivet-render
writing the counts as a .npy beside plivet.counts (the pass alone, and the
file or the array). The same runs with one step an orbit take all that is
not the pass (for plivet-render: starting the process, reading the listing,
the grid's pages, the tone, the file), so that the differences of the
medians are the passes alone. Prints the medians and the ratios (above 1:
the module is faster)."""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import plivet


def standard(threads, mode, steps):
    return plivet.Parameters(
        formula="Hopalong Formula 1", plotMode=mode, a=0.1, b=1.8, c=0.1,
        initialX=0.1, initialY=-0.05, left=-20, right=20, top=20, bottom=-20,
        width=1920, height=1080, oversample=2, orbits=8 * threads, spread=0.01,
        iterations=steps)


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--steps", type=int, default=1000000, help="steps an orbit")
    parser.add_argument("--mode", default="Density (Simple)", choices=plivet.PLOT_MODES[4:])
    args = parser.parse_args()
    tool = os.path.join(args.build, "cli", "plivet-render")
    folder = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    threads = ["--threads", str(args.threads)]
    runs = {}
    for steps, tag in ((args.steps, ""), (1, ", 1 step")):
        p = standard(args.threads, args.mode, steps)
        listing = os.path.join(folder, "standard%d.txt" % steps)
        p.save(listing)
        runs.update({
            "plivet-render picture" + tag: lambda listing=listing: subprocess.run(
                [tool, listing, os.path.join(folder, "out.bmp"), *threads], check=True),
            "plivet.render" + tag: lambda p=p: plivet.render(p, threads=args.threads),
            "plivet-render counts" + tag: lambda listing=listing: subprocess.run(
                [tool, listing, os.path.join(folder, "out.npy"), *threads], check=True),
            "plivet.counts" + tag: lambda p=p: plivet.counts(p, threads=args.threads),
        })
    p = standard(args.threads, args.mode, args.steps)
    for run in runs.values():  # warm up: the pool, the pages, the caches
        run()
    times = {name: [] for name in runs}
    for _ in range(args.rounds):
        for name, run in runs.items():
            times[name].append(timed(run))
    load = os.getloadavg()
    print("%s, %d x %d, oversample %d, %d orbits of %d steps, %d threads, load %.2f %.2f %.2f" % (
        args.mode, p.width, p.height, p.oversample, p.orbits, p.iterations, args.threads, *load))
    median = {name: statistics.median(t) for name, t in times.items()}
    for name, t in median.items():
        print("  %-22s %7.3f s  (min %.3f, max %.3f)" % (name, t, min(times[name]),
                                                       max(times[name])))
    for what, tool_run, module_run in (("picture", "plivet-render picture", "plivet.render"),
                                       ("counts", "plivet-render counts", "plivet.counts")):
        whole = median[tool_run] / median[module_run]
        tool_pass = median[tool_run] - median[tool_run + ", 1 step"]
        module_pass = median[module_run] - median[module_run + ", 1 step"]
        print("  %-8s %s at %.3f x the speed of plivet-render; passes alone: %.3f s and %.3f s,"
              " %.3f x" % (what + ":", module_run, whole, module_pass, tool_pass,
                           tool_pass / module_pass))


if __name__ == "__main__":
    main()
