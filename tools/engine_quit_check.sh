#!/usr/bin/env bash
# Starts the engine headless (SDL's dummy video driver) in a working folder,
# checks that it is still running its frames after a second and that the
# subgame has said on standard error that it runs (once, within 20 s of the
# start, with no Lua fatal error), asks it to quit with SIGTERM and checks
# that it exits with status 0.
#   tools/engine_quit_check.sh ENGINE_BINARY WORKING_FOLDER
# FE_WAIT_FOR_LINE names the line to wait for; set it empty to skip the
# wait (a working folder without the run data set).
set -euo pipefail
engine=$(realpath "$1")
source "$(dirname "$(realpath "$0")")/wait_for_line.sh"
line=${FE_WAIT_FOR_LINE-Brisvell: subgame running}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cd "$2"
start=$SECONDS
SDL_VIDEODRIVER=dummy "$engine" 2>"$log" &
pid=$!
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the engine ended before it was asked to"
if [ -n "$line" ]; then wait_for_line "$line" "$start"; fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
cat "$log" >&2
echo "engine exited with status $status"
# The subgame says it once, at its first server step.
if [ -n "$line" ] && [ "$(grep -cF "$line" "$log")" -ne 1 ]; then
  echo "'$line' came more than once" >&2
  exit 1
fi
exit "$status"
