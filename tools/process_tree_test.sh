#!/usr/bin/env bash
# Checks tools/process_tree.sh: descendants finds children and grandchildren;
# gone succeeds once the processes have ended (a zombie counts as ended) and
# otherwise fails, listing each process left with ps.
#   tools/process_tree_test.sh
set -uo pipefail
source "$(dirname "$(realpath "$0")")/process_tree.sh"
work=$(mktemp -d)
pids=()
trap '{ kill -KILL "${pids[@]}"; wait; } 2>/dev/null; rm -rf "$work"' EXIT
failed=0
check() { if ! eval "$2"; then echo "FAILED: $1" >&2; failed=1; fi; }

# A child that starts a grandchild and waits for it.
bash -c 'sleep 30 & echo $! >"$1"; wait' _ "$work/grandchild" 2>/dev/null & parent=$!
pids+=("$parent")
for _ in $(seq 50); do [ -s "$work/grandchild" ] && break; sleep 0.1; done
grandchild=$(cat "$work/grandchild")
pids+=("$grandchild")
found=$(descendants $$ | sort -n | tr '\n' ' ')
check "descendants lists the child and the grandchild (got: $found)" \
  'grep -qw "$parent" <<<"$found" && grep -qw "$grandchild" <<<"$found"'

# Two left running: gone fails, and ps shows both.
gone_seconds=1 gone "$parent" "$grandchild" 2>"$work/err"
status=$?
check "gone fails while processes run" '[ "$status" -ne 0 ]'
check "ps lists both processes left (got: $(cat "$work/err"))" \
  '[ "$(awk -v a="$parent" -v b="$grandchild" '\''$1 == a || $1 == b'\'' "$work/err" | wc -l)" -eq 2 ]'
check "ps takes the list (got: $(cat "$work/err"))" '! grep -qi "list" "$work/err"'

# One ended, one a zombie (its parent sleeps without reaping it): gone is done.
kill -KILL "$grandchild"
bash -c 'sleep 0.2 & exec sleep 30' & zombie_parent=$!
pids+=("$zombie_parent")
sleep 0.5
zombie=$(pgrep -P "$zombie_parent")
check "the zombie is one" '[ -n "$zombie" ] && [ "$(awk "{print \$3}" "/proc/$zombie/stat")" = Z ]'
gone_seconds=1 gone "$grandchild" "$zombie" 2>"$work/err"
status=$?
check "gone succeeds for an ended process and a zombie (status $status: $(cat "$work/err"))" '[ "$status" -eq 0 ]'
exit "$failed"
