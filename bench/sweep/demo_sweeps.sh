#!/bin/bash
# The demo's four sweeps in full (tests/sweep/demo_sweeps.txt), each spread
# over JOBS shards with GNU parallel and merged: prints every class table,
# the boundaries per window and the host time (total, per boundary, and
# summed over the shards, i.e. on one core).
#   bench/sweep/demo_sweeps.sh [BUILD_DIR] [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
jobs=${2:-$(nproc)}
sweep=$build/bin/varnok-sweep
image=$build/firmware/tamper-demo.elf
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
grep '^[a-z]' "$root/tests/sweep/demo_sweeps.txt" | while read -r name options; do
  start=$(date +%s.%N)
  eval "args=($options)"
  parallel --will-cite -j "$jobs" -q "$sweep" "${args[@]}" --shard {}/"$jobs" --jsonl "$out/$name.{}.jsonl" "$image" \
    ::: $(seq 1 "$jobs") 2> "$out/$name.log" > /dev/null
  wall=$(echo "$(date +%s.%N) - $start" | bc)
  echo "== $name: $options"
  "$sweep" --merge "$out/$name".*.jsonl --expect "$root/tests/sweep/expect/$name.txt" || true
  awk -v wall="$wall" -v jobs="$jobs" '/swept/ { for (i = 1; i <= NF; ++i) { if ($i == "over") n = $(i+1);
        if ($i == "in") cpu += $(i+1) } }
      END { printf "figures: %d boundaries, %.1f s on %d jobs, %.1f s summed over the shards (%.0f us per boundary on one core)\n",
            n, wall, jobs, cpu, 1e6 * cpu / n }' "$out/$name.log"
done
