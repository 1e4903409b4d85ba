#!/bin/bash
# Sums the shards that count-shards.sbatch wrote into one picture (.png,
# .bmp) or the counts (.npy). Submit it to start once every counting task
# has ended well:
#
#   job=$(sbatch --parsable --array=0-14 count-shards.sbatch shards poster.hop)
#   sbatch --dependency=afterok:$job --kill-on-invalid-dep=yes \
#       merge-shards.sbatch shards poster.png
#
# When a task fails, Slurm cancels this job (--kill-on-invalid-dep, also
# set below) rather than leave it waiting for ever: count the failed tasks'
# ranges again (count-shards.sbatch, PLIVET_SHARD_TASKS) and submit the
# merge after them. A merge that misses a shard names the orbits missing.
#
# Arguments: the shard folder, the output, then any other plivet-render
# options (--counts poster.npy, --save-hop poster.hop). The merge refuses
# shards that miss or repeat an orbit, or come from another document, and
# then writes nothing. It needs the memory of one density grid and reads
# one shard at a time.
# PLIVET_RENDER names the program when it is not on PATH.
#
#SBATCH --job-name=plivet-merge
#SBATCH --cpus-per-task=4
#SBATCH --mem=8G
#SBATCH --time=01:00:00
#SBATCH --output=plivet-merge-%j.log
#SBATCH --kill-on-invalid-dep=yes
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: sbatch --dependency=afterok:JOB $0 SHARDS OUTPUT [OPTIONS]" >&2
  exit 2
fi
shards=$1
output=$2
shift 2
render=${PLIVET_RENDER:-plivet-render}
threads=()
if [[ -n ${SLURM_CPUS_PER_TASK:-} ]]; then threads=(--threads "$SLURM_CPUS_PER_TASK"); fi

exec "$render" --no-progress "${threads[@]}" "$@" --merge "$output" "$shards"/shard-*.npz
