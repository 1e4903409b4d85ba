#!/usr/bin/env python3
"""Throughput and peak memory of plivet-render's animation jobs.

Renders a 60-frame animation of the default picture at 1,000,000 iterations
(from the defaults to a = 0.45, rotation = 30) with --jobs 1, 2, 4, 8 and
every usable processor, and measures the real program: wall-clock time (best
of --repeat runs), frames a second, the speed-up over one job and its share
of the ideal, the processor time a frame costs (which stays flat when the
jobs do not get in each other's way, whatever else the machine runs), and
the peak resident memory of the whole run, beside that of a single render
of one frame.

    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build --target plivet-render
    bench/animation_throughput.py build/cli/plivet-render [--repeat 3] [--frames 60]

Other work on the machine lowers the figures for many jobs; run it on an
idle machine.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def run(program, args, cwd):
    """Runs the program; returns (wall seconds, peak RSS in KiB, CPU seconds)."""
    start = time.perf_counter()
    child = subprocess.Popen([program] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"plivet-render {' '.join(args)} failed: {err}")
    return wall, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the plivet-render to measure")
    parser.add_argument("--repeat", type=int, default=3, help="runs per job count (best is kept)")
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--iterations", type=int, default=1_000_000)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    cores = len(os.sched_getaffinity(0))
    job_counts = sorted({1, 2, 4, 8, cores})

    work = tempfile.mkdtemp(prefix="plivet-anim-bench.")
    try:
        its = f"iterations={args.iterations}"
        run(program, ["--defaults", "--set", its, "--save-hop", "k0.hop"], work)
        run(program, ["--defaults", "--set", its, "--set", "a=0.45", "--set", "rotation=30",
                      "--save-hop", "k1.hop"], work)

        # One render of one frame: the memory a job should cost, and the
        # program without any picture (loading only).
        single_wall, single_rss, _ = min(run(program, ["k0.hop", "single.png"], work)
                                         for _ in range(args.repeat))
        _, idle_rss, _ = run(program, ["k0.hop", "--print"], work)

        print(f"{args.frames} frames, 800 x 600, {args.iterations:,} iterations each; "
              f"{cores} usable processors")
        print(f"single render: {single_wall:.3f} s, peak RSS {single_rss / 1024:.1f} MiB "
              f"(program alone {idle_rss / 1024:.1f} MiB, so "
              f"{(single_rss - idle_rss) / 1024:.1f} MiB for the render)")
        print()
        print("jobs   wall s  frames/s  speed-up  of ideal  CPU ms/frame  peak RSS MiB  per job MiB")
        base_rate = None
        for jobs in job_counts:
            best = None
            for _ in range(args.repeat):
                out = os.path.join(work, f"frames-{jobs}")
                shutil.rmtree(out, ignore_errors=True)
                result = run(program, ["--animate", "--frames", str(args.frames), "--jobs",
                                       str(jobs), "--no-progress", "--out-dir", out,
                                       "k0.hop", "k1.hop"], work)
                best = result if best is None or result[0] < best[0] else best
            wall, rss, cpu = best
            rate = args.frames / wall
            if base_rate is None:
                base_rate = rate
            speedup = rate / base_rate
            per_job = (rss - idle_rss) / jobs / 1024
            print(f"{jobs:4d}  {wall:7.3f}  {rate:8.2f}  {speedup:8.2f}  {speedup / jobs:8.0%}"
                  f"  {cpu * 1000 / args.frames:12.1f}  {rss / 1024:12.1f}  {per_job:11.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
