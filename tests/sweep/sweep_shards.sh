#!/bin/sh
# Two shards of a small window through GNU parallel, merged: the table is the
# single run's. An expectation file without the classes fails the run.
set -eu
sweep=$1 image=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
set -- --event tamper --from WriteToBackupReg --to 10.9440ms --line "Backup Tameper Attack"
"$sweep" "$@" "$image" > "$dir/single.txt" 2>/dev/null
parallel --will-cite -q "$sweep" "$@" --shard {}/2 --jsonl "$dir/shard{}.jsonl" "$image" ::: 1 2 > /dev/null 2>&1
"$sweep" --merge "$dir/shard1.jsonl" "$dir/shard2.jsonl" > "$dir/merged.txt"
grep -q "^2 classes over [0-9][0-9] boundaries" "$dir/single.txt" || { echo "not two classes over some tens of boundaries:"; head -1 "$dir/single.txt"; exit 1; }
cmp "$dir/single.txt" "$dir/merged.txt" || { echo "the merged table differs"; diff "$dir/single.txt" "$dir/merged.txt"; exit 1; }
: > "$dir/none.txt"
if "$sweep" --merge "$dir/shard1.jsonl" "$dir/shard2.jsonl" --expect "$dir/none.txt" > /dev/null 2>&1; then
  echo "an expectation file without the classes did not fail the run"; exit 1
fi
echo "two shards merged give the single run's table"
