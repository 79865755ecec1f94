#!/usr/bin/env bash
# Heard by a user: starts the engine under a virtual X display with SDL's
# disk audio driver in a copy of the run's working folder whose subgame
# overlay plays a tone on its first step, gives the window the input focus
# (an inactive window is silent), waits until the subgame says the tone
# started, then until the driver's output file holds samples at the tone's
# level (8192 at full volume), all within 20 s of the start as for the
# other engine checks (or FE_START_SECONDS); then SIGTERM must end the
# engine with status 0.
#   tools/tone_check.sh ENGINE_BINARY RUN_FOLDER TONE_OVERLAY
# Run it under a virtual display:  tools/xvfb_run.sh tools/tone_check.sh build/BrisvellMobile build/run build/generated/tone/Brisvell.ovl
set -euo pipefail
engine=$(realpath "$1")
tools=$(dirname "$(realpath "$0")")
folder=$(realpath "$(mktemp -d)")
log="$folder/stderr.txt"
out="$folder/output.raw"
trap 'rm -rf "$folder"' EXIT
source "$tools/wait_for_line.sh"
cp -r "$2" "$folder/run"
cp "$3" "$folder/run/_Win32/Production/Brisvell.ovl"
title=${FE_WINDOW_TITLE:-BrisvellMobile}

# The loudest sample of the output's last half second (44100 Hz, 16-bit stereo).
peak() {
  python3 -c '
import array, os, sys
with open(sys.argv[1], "rb") as f:
    size = os.fstat(f.fileno()).st_size
    f.seek(max(0, size - 88200) // 4 * 4)
    data = f.read()
s = array.array("h", data[:len(data) // 4 * 4])
print(max((abs(v) for v in s), default=0))' "$out"
}

cd "$folder/run"
start=$SECONDS
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out" "$engine" 2>"$log" &
pid=$!

wait_for_window "$title" "$start"
"$tools/x11_focus_window.py" "$window" || fail "the window could not be focused"
wait_for_line "Brisvell: tone started" "$start"

echo "the subgame started the tone after about $((SECONDS - start)) s"
level=$(peak)
while [ "$level" -lt 7800 ] && [ $((SECONDS - start)) -lt "$start_seconds" ]; do
  sleep 0.2
  level=$(peak)
done
[ "$level" -ge 7800 ] && [ "$level" -le 8600 ] || fail "the output's level is $level, not the tone's 8192"
echo "the output holds the tone at level $level after about $((SECONDS - start)) s"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "engine exited with status $status"
exit "$status"
