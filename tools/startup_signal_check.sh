#!/usr/bin/env bash
# Starts the engine headless (SDL's dummy video driver) in a temporary working
# folder whose config.xml is 50 MiB, sends SIGTERM while the engine holds the
# file open (reading and parsing it), and checks that it then ends quietly
# with status 0, using at most 1 s of processor time (all its threads) after
# it closes the file (FE_END_CPU_LIMIT_MS sets another bound: the sanitizer
# build works more slowly).
#
# The bound is on processor time, not on the clock: the engine's main thread
# keeps to one processor, and beside other busy processes there its time
# from closing the file to exit grows many times over (0.05 s alone, near
# 2 s beside three busy loops) while the work it does stays the same. The
# clock bound (FE_END_LIMIT_MS, 20 s) only catches an engine that waits.
#   tools/startup_signal_check.sh ENGINE_BINARY
set -euo pipefail
engine=$(realpath "$1")
folder=$(realpath "$(mktemp -d)")
trap 'rm -rf "$folder"' EXIT
cd "$folder"
{
  printf '<config><display width="640" height="480"/><!-- '
  head -c 52428800 /dev/zero | tr '\0' 'p'
  printf ' --></config>\n'
} >config.xml

now_ms() { date +%s%3N; }
# One process a look: a loop starting readlink for each descriptor took
# long enough on a loaded machine to miss the whole read.
holds_config() {
  [ -n "$(find /proc/"$pid"/fd -lname "$folder/config.xml" -print -quit 2>/dev/null)" ]
}

SDL_VIDEODRIVER=dummy "$engine" 2>stderr.txt &
pid=$!
deadline=$(($(now_ms) + 20000))
until holds_config; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$(now_ms)" -gt "$deadline" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    echo "the engine was not seen reading config.xml; its standard error:" >&2
    cat stderr.txt >&2
    exit 1
  fi
  sleep 0.01
done
kill -TERM "$pid"
echo "SIGTERM sent while config.xml is open"
# Processor time (user and system, every thread) in clock ticks; empty once
# the process is gone.
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$pid"/stat 2>/dev/null || true; }
while holds_config; do sleep 0.01; done
closed=$(now_ms)
start_ticks=$(cpu_ticks)
end_ticks=$start_ticks
# The last look comes at most one pause before the exit.
while t=$(cpu_ticks) && [ -n "$t" ] && [ -n "$start_ticks" ]; do
  end_ticks=$t
  sleep 0.01
done
status=0
wait "$pid" || status=$?
after=$(($(now_ms) - closed))
cpu_ms=$(( (${end_ticks:-0} - ${start_ticks:-0}) * 1000 / $(getconf CLK_TCK) ))
echo "engine exited with status $status, ${after} ms after closing config.xml (${cpu_ms} ms of processor time)"
if [ -s stderr.txt ]; then
  echo "unexpected output on standard error:" >&2
  cat stderr.txt >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit 1
cpu_limit=${FE_END_CPU_LIMIT_MS:-1000}
[ "$cpu_ms" -le "$cpu_limit" ] || { echo "the engine used more than $cpu_limit ms of processor time to end" >&2; exit 1; }
limit=${FE_END_LIMIT_MS:-20000}
[ "$after" -le "$limit" ] || { echo "the engine took longer than $limit ms to end" >&2; exit 1; }
