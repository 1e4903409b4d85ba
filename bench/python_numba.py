#!/usr/bin/env python3
"""plivet.counts beside the same histogram written in numba, in one run:
formula 1's benchmark orbit counted into a "Density (Simple)" grid of
1920 x 1080 at oversample 1, 8 orbits a thread, for 10^8 and 10^9 steps in
all. The numba version is what a Python user writes by hand: @njit(parallel
=True), prange over groups of orbits, one histogram a group, summed at the
end. Needs Debian's python3-numba (tools/setup-deps --bench).

    PYTHONPATH=build/python python3 bench/python_numba.py

Before timing, orbit 0 of both is checked to count the same cells (it
starts at the initial point in both; the other orbits start elsewhere in
each, at the same spread)."""

import argparse
import os
import statistics
import time

import numba
import numpy as np
from numba import njit, prange

import plivet


@njit(parallel=True)
def numba_counts(a, b, c, xs, ys, steps, left, right, top, bottom, width, height, groups):
    hist = np.zeros((groups, height, width), np.uint32)
    dx = right - left
    dy = top - bottom
    w1 = width - 1.0
    h1 = height - 1.0
    for g in prange(groups):
        for o in range(g, xs.shape[0], groups):
            x = xs[o]
            y = ys[o]
            for _ in range(steps):
                s = -1.0 if x < 0.0 else (0.0 if x == 0.0 else 1.0)
                nx = y - np.sqrt(np.abs(b * x - c)) * s
                y = a - x
                x = nx
                cd = ((x - left) * w1) / dx
                rd = h1 - ((y - bottom) * h1) / dy
                if cd > -1.0 and cd < width and rd > -1.0 and rd < height:
                    hist[g, int(rd), int(cd)] += 1
    return hist.sum(axis=0, dtype=np.uint32)


def parameters(orbits, steps):
    return plivet.Parameters(
        formula="Hopalong Formula 1", plotMode="Density (Simple)", a=0.1, b=1.8, c=0.1,
        initialX=0.1, initialY=-0.05, left=-20, right=20, top=20, bottom=-20,
        width=1920, height=1080, oversample=1, orbits=orbits, spread=0.01, iterations=steps)


def run_numba(p, groups):
    rng = np.random.default_rng(1)
    xs = p.initialX + rng.uniform(-p.spread, p.spread, p.orbits)
    ys = p.initialY + rng.uniform(-p.spread, p.spread, p.orbits)
    xs[0], ys[0] = p.initialX, p.initialY
    return numba_counts(p.a, p.b, p.c, xs, ys, p.iterations, p.left, p.right, p.top, p.bottom,
                        p.width, p.height, groups)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    numba.set_num_threads(args.threads)
    orbits = 8 * args.threads

    check = parameters(1, 1000000)
    assert np.array_equal(run_numba(check, 1), plivet.counts(check)), "orbit 0 differs"

    for total in (10**8, 10**9):
        p = parameters(orbits, total // orbits)
        runs = {"numba": lambda: run_numba(p, args.threads),
                "plivet.counts": lambda: plivet.counts(p, threads=args.threads)}
        times = {name: [] for name in runs}
        for _ in range(args.rounds):
            for name, run in runs.items():
                start = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - start)
        median = {name: statistics.median(t) for name, t in times.items()}
        print("%d steps (%d orbits of %d), %d threads, load %.2f %.2f %.2f: numba %.3f s, "
              "plivet.counts %.3f s, plivet %.1f x as fast" % (
                  orbits * p.iterations, orbits, p.iterations, args.threads, *os.getloadavg(),
                  median["numba"], median["plivet.counts"],
                  median["numba"] / median["plivet.counts"]))


if __name__ == "__main__":
    main()
