#!/usr/bin/env bash
# replay.sh FUZZ_REPLAY SOURCE_DIR SEED_DIR HARNESS...
# Runs every harness over its committed regressions, its hand-made seeds and
# the seeds written at build time; the first harness that fails ends it.
set -euo pipefail
replay=$1 src=$2 seeds=$3
shift 3
for h in "$@"; do
  log=$(mktemp)
  if ! "$replay" "$h" "$src/regressions/$h" "$src/seeds/$h" "$seeds/$h" 2>"$log"; then
    tail -n 60 "$log" >&2
    rm -f "$log"
    echo "fuzz replay: harness $h failed" >&2
    exit 1
  fi
  rm -f "$log"
done
