#!/usr/bin/env bash
# Starts the engine under a virtual X display as scripts/run does (from its
# working folder, with the default graphics backend), waits until the
# subgame says it runs and then until every pixel of the window shows the
# empty scene's drawn colour (black, not the start-up white), checks that
# the window lies wholly on the screen, closes it through the window
# manager's close protocol and checks that the engine exits with status 0.
#   tools/xvfb_frame_check.sh ENGINE_BINARY WORKING_FOLDER
# Run it inside xvfb-run:  xvfb-run -a tools/xvfb_frame_check.sh build/BrisvellMobile build/run
set -euo pipefail
engine=$(realpath "$1")
folder=$2
tools=$(dirname "$(realpath "$0")")
source "$tools/wait_for_line.sh"
title=${FE_WINDOW_TITLE:-BrisvellMobile}
line="Brisvell: subgame running"
expect=${FE_FRAME_COLOUR:-000000}
wait_seconds=${FE_FRAME_WAIT_SECONDS:-20}
unset SDL_VIDEODRIVER FE_GPU_DRIVER
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cd "$folder"
start=$SECONDS
"$engine" 2>"$log" &
pid=$!

wait_for_window "$title" "$start"

wait_for_line "$line" "$start"

# The first drawn frames follow the subgame's first running step: the
# window is read until it shows the drawn colour or the time is up.
drawn=0
summary="not read"
deadline=$((SECONDS + wait_seconds))
while [ "$SECONDS" -lt "$deadline" ]; do
  if summary=$("$tools/x11_window_pixels.py" "$window" --expect "$expect" 2>&1); then
    drawn=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
echo "window $window: $summary"
[ "$drawn" = 1 ] || fail "the window does not show the drawn colour $expect"
width=$(awk '/^ *Width:/ {print $2; exit}' <<<"$info")
height=$(awk '/^ *Height:/ {print $2; exit}' <<<"$info")
[[ "$summary" == "$width x $height pixels,"* ]] || fail "the window ($width x $height) is not wholly on the screen"

"$tools/x11_close_window.py" "$window"
status=0
wait "$pid" || status=$?
echo "engine exited with status $status"
exit "$status"
