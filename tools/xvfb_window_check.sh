#!/usr/bin/env bash
# Starts the engine under a virtual X display the way a user would, checks
# that its window is mapped, waits until the subgame says on standard error
# that it runs (within 20 s of the start, or FE_START_SECONDS, with no Lua
# fatal error), closes the window through the window manager's close
# protocol and checks that the engine exits with status 0.
#   tools/xvfb_window_check.sh ENGINE_BINARY WORKING_FOLDER
# Run it under a virtual display:  tools/xvfb_run.sh tools/xvfb_window_check.sh build/BrisvellMobile build/run
# FE_WAIT_FOR_LINE names the line to wait for; set it empty to skip the
# wait (a working folder without the run data set).
set -euo pipefail
engine=$(realpath "$1")
folder=$2
tools=$(dirname "$(realpath "$0")")
source "$tools/wait_for_line.sh"
title=${FE_WINDOW_TITLE:-BrisvellMobile}
line=${FE_WAIT_FOR_LINE-Brisvell: subgame running}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cd "$folder"
start=$SECONDS
"$engine" 2>"$log" &
pid=$!

# The window and the line share the seconds from the start (a loaded machine
# or a sanitizer build can take seconds to open the window).
wait_for_window "$title" "$start"
echo "window $window is mapped: $(grep -E 'Width|Height' <<<"$info" | tr -s ' ' | paste -sd ' ')"

if [ -n "$line" ]; then
  wait_for_line "$line" "$start"
  echo "the engine wrote '$line' after about $((SECONDS - start)) s"
else
  sleep 1
fi

"$tools/x11_close_window.py" "$window"
status=0
wait "$pid" || status=$?
cat "$log" >&2
echo "engine exited with status $status"
exit "$status"
