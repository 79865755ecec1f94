#!/usr/bin/env bash
# Plays the sample game as a user would and counts the frames it presents:
#   tools/play/play_fps.sh CPUS SECONDS [walk|stand]
# Run under a display (tools/xvfb_run.sh tools/play/play_fps.sh 0-3 10).
# The engine (build/BrisvellMobile, run folder build/run) runs on the
# processors CPUS (taskset); once the subgame runs, the player walks right
# and left (two seconds each) and jumps every second for SECONDS, or stands.
# The frames presented at the window are counted by an LD_PRELOAD shim
# around SDL_UpdateWindowSurface, over 2-second windows; the script prints
# each window's frames a second, their median, and the engine's peak
# resident memory (VmHWM) at the end. PLAY_BIN runs another engine binary
# in the same run folder (a copy of an earlier build, to compare builds).
set -euo pipefail
cpus=${1:?usage: $0 CPUS SECONDS [walk|stand]}
seconds=${2:?usage: $0 CPUS SECONDS [walk|stand]}
mode=${3:-walk}
root=$(cd "$(dirname "$0")/../.." && pwd)
tools="$root/tools"
source "$tools/wait_for_line.sh"
scratch=$(mktemp -d)
pid=
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
cc -O2 -shared -fPIC -o "$scratch/present_count.so" "$tools/play/present_count.c" -ldl
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
unset SDL_VIDEODRIVER
log="$scratch/stderr.txt"
counts="$scratch/counts.txt"
title=BrisvellMobile
cd "$root/build/run"
start=$SECONDS
FE_PRESENT_COUNT_FILE="$counts" LD_PRELOAD="$scratch/present_count.so" \
  taskset -c "$cpus" "${PLAY_BIN:-$root/build/BrisvellMobile}" 2>"$log" &
pid=$!
wait_for_window "$title" "$start"
wait_for_line "Brisvell: subgame running" "$start"
"$tools/x11_focus_window.py" "$window"
sleep 3
: >"$counts"
end=$((SECONDS + seconds))
if [ "$mode" = walk ]; then
  key=Right
  while [ "$SECONDS" -lt "$end" ]; do
    xdotool keydown "$key"
    for _ in 1 2; do
      sleep 0.8
      xdotool keydown space; sleep 0.2; xdotool keyup space
    done
    xdotool keyup "$key"
    if [ "$key" = Right ]; then key=Left; else key=Right; fi
  done
else
  sleep "$seconds"
fi
peak=$(awk '/VmHWM/ {print $2 / 1024 " MB"}' "/proc/$pid/status")
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "frames a second, 2-second windows: $(tr '\n' ' ' <"$counts")"
median=$(sort -n "$counts" | awk '{a[NR] = $1} END {if (NR == 0) print "none"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}')
echo "median: $median"
echo "peak resident memory: $peak"
