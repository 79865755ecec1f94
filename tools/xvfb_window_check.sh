#!/usr/bin/env bash
# Starts the engine under a virtual X display the way a user would, checks
# that its window is mapped, closes it through the window manager's close
# protocol and checks that the engine exits with status 0.
#   tools/xvfb_window_check.sh ENGINE_BINARY WORKING_FOLDER
# Run it inside xvfb-run:  xvfb-run -a tools/xvfb_window_check.sh build/BrisvellMobile data
set -euo pipefail
engine=$(realpath "$1")
folder=$2
tools=$(dirname "$(realpath "$0")")
title=${FE_WINDOW_TITLE:-BrisvellMobile}

cd "$folder"
"$engine" &
pid=$!

window=
for _ in $(seq 100); do
  if info=$(xwininfo -name "$title" 2>/dev/null) && grep -q "IsViewable" <<<"$info"; then
    window=$(awk '/Window id:/ {print $4; exit}' <<<"$info")
    break
  fi
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window named '$title' appeared" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
echo "window $window is mapped: $(grep -E 'Width|Height' <<<"$info" | tr -s ' ' | paste -sd ' ')"

sleep 1
"$tools/x11_close_window.py" "$window"
status=0
wait "$pid" || status=$?
echo "engine exited with status $status"
exit "$status"
