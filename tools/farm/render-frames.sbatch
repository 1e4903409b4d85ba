#!/bin/bash
# Renders the frames of a plivet animation as a Slurm job array, one or more
# frames a task. Every frame is the same file, bit for bit, as in a single
# `plivet-render --animate` run, so the tasks may run anywhere.
#
#   sbatch --array=0-59 render-frames.sbatch 60 frames key1.hop key2.hop
#
# Arguments: the number of frames, the output folder (on a file system every
# node sees), then the keys and any other plivet-render options (--ease,
# --set, --format). With fewer tasks than frames (Slurm caps array sizes),
# task i renders frames i, i + tasks, i + 2 * tasks, ...
# PLIVET_RENDER names the program when it is not on PATH.
#
#SBATCH --job-name=plivet-frames
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=01:00:00
#SBATCH --output=plivet-frames-%A_%a.log
set -euo pipefail

if [[ $# -lt 4 ]]; then
  echo "usage: sbatch --array=0-$((${1:-60} - 1)) $0 FRAMES OUTDIR KEY1 KEY2 [KEY...] [OPTIONS]" >&2
  exit 2
fi
frames=$1
outdir=$2
shift 2
task=${SLURM_ARRAY_TASK_ID:?submit this script with sbatch --array=0-$((frames - 1))}
first=${SLURM_ARRAY_TASK_MIN:-0}
tasks=${SLURM_ARRAY_TASK_COUNT:-$frames}
render=${PLIVET_RENDER:-plivet-render}

for ((frame = task - first; frame < frames; frame += tasks)); do
  "$render" --no-progress --jobs 1 --animate --frames "$frames" --frame "$frame" \
    --out-dir "$outdir" "$@"
done
