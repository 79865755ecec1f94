#!/usr/bin/env bash
# Starts the engine under a virtual X display as scripts/run does (from its
# working folder, with the default graphics backend), waits until its window
# is mapped and shows white in every pixel, closes it through the window
# manager's close protocol and checks that the engine exits with status 0.
#   tools/xvfb_white_check.sh ENGINE_BINARY WORKING_FOLDER
# Run it inside xvfb-run:  xvfb-run -a tools/xvfb_white_check.sh build/BrisvellMobile build/run
set -euo pipefail
engine=$(realpath "$1")
folder=$2
tools=$(dirname "$(realpath "$0")")
title=${FE_WINDOW_TITLE:-BrisvellMobile}
wait_seconds=${FE_WHITE_WAIT_SECONDS:-20}
unset SDL_VIDEODRIVER FE_GPU_DRIVER

cd "$folder"
"$engine" &
pid=$!
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The window may take long to appear on a loaded machine (sanitizer
# builds): it is waited for up to a minute, or until the engine ends.
window=
window_deadline=$((SECONDS + ${FE_WINDOW_WAIT_SECONDS:-60}))
while [ "$SECONDS" -lt "$window_deadline" ]; do
  if info=$(xwininfo -name "$title" 2>/dev/null) && grep -q "IsViewable" <<<"$info"; then
    window=$(awk '/Window id:/ {print $4; exit}' <<<"$info")
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    echo "the engine ended (status $status) before its window appeared" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window named '$title' appeared" >&2
  stop
  exit 1
fi

# The first frames take a moment to arrive (and longer in a sanitizer
# build): the window is read until it is white or the time is up.
white=0
summary="not read"
deadline=$((SECONDS + wait_seconds))
while [ "$SECONDS" -lt "$deadline" ]; do
  if summary=$("$tools/x11_window_pixels.py" "$window" --expect FFFFFF 2>&1); then
    white=1
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.2
done
echo "window $window: $summary"
if [ "$white" != 1 ]; then
  echo "the window is not white" >&2
  stop
  exit 1
fi
# The window lies wholly on the virtual screen, where it was placed: a
# window that was moved or remade on the way shows only part of itself.
width=$(awk '/^ *Width:/ {print $2; exit}' <<<"$info")
height=$(awk '/^ *Height:/ {print $2; exit}' <<<"$info")
if [[ "$summary" != "$width x $height pixels,"* ]]; then
  echo "the window ($width x $height) is not wholly on the screen" >&2
  stop
  exit 1
fi

"$tools/x11_close_window.py" "$window"
status=0
wait "$pid" || status=$?
echo "engine exited with status $status"
exit "$status"
