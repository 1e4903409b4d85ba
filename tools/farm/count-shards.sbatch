#!/bin/bash
# Counts a density picture as a Slurm job array: the orbits of the document
# are split into as many ranges as the array has tasks, and each task counts
# its range into a shard. When every task has ended, merge-shards.sbatch sums
# the shards into the picture, byte for byte the one a single plivet-render
# run would make:
#
#   job=$(sbatch --parsable --array=0-14 count-shards.sbatch shards poster.hop)
#   sbatch --dependency=afterok:$job --kill-on-invalid-dep=yes \
#       merge-shards.sbatch shards poster.png
#
# Arguments: the shard folder (on a file system every node sees; a fresh one
# for each picture), the input, then any other plivet-render options
# (--set ...). Task i writes SHARDS/shard-0000i.npz with orbits
# i * orbits / tasks to (i + 1) * orbits / tasks - 1; with more tasks than
# orbits, some tasks have none and write nothing. Each task counts on the
# processors Slurm gives it.
# PLIVET_RENDER names the program when it is not on PATH. PLIVET_SHARD_TASKS
# names the task count of an array submitted before, so that tasks of it
# submitted again (sbatch --array=4,8 --export=ALL,PLIVET_SHARD_TASKS=15)
# count the ranges they had in it (an array numbered from 0).
#
#SBATCH --job-name=plivet-shards
#SBATCH --cpus-per-task=4
#SBATCH --mem=4G
#SBATCH --time=01:00:00
#SBATCH --output=plivet-shards-%A_%a.log
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: sbatch --array=0-14 $0 SHARDS INPUT [OPTIONS]" >&2
  exit 2
fi
shards=$1
shift
task=${SLURM_ARRAY_TASK_ID:?submit this script with sbatch --array=0-N}
if [[ -n ${PLIVET_SHARD_TASKS:-} ]]; then
  first=0
  tasks=$PLIVET_SHARD_TASKS
else
  first=${SLURM_ARRAY_TASK_MIN:-0}
  tasks=${SLURM_ARRAY_TASK_COUNT:?submit this script with sbatch --array=0-N}
fi
render=${PLIVET_RENDER:-plivet-render}
threads=()
if [[ -n ${SLURM_CPUS_PER_TASK:-} ]]; then threads=(--threads "$SLURM_CPUS_PER_TASK"); fi

orbits=$("$render" --print "$@" | sed -n 's/^orbits = //p')
i=$((task - first))
from=$((i * orbits / tasks))
to=$(((i + 1) * orbits / tasks))
if ((from == to)); then
  echo "task $i of $tasks: no orbits of the $orbits to count"
  exit 0
fi
mkdir -p "$shards"
exec "$render" --no-progress "${threads[@]}" --orbit-range "$from:$to" "$@" \
  "$(printf '%s/shard-%05d.npz' "$shards" "$i")"
