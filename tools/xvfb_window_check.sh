#!/usr/bin/env bash
# Starts the engine under a virtual X display the way a user would, checks
# that its window is mapped, waits until the subgame says on standard error
# that it runs (within 20 s of the start, with no Lua fatal error), closes
# the window through the window manager's close protocol and checks that
# the engine exits with status 0.
#   tools/xvfb_window_check.sh ENGINE_BINARY WORKING_FOLDER
# Run it inside xvfb-run:  xvfb-run -a tools/xvfb_window_check.sh build/BrisvellMobile build/run
# FE_WAIT_FOR_LINE names the line to wait for; set it empty to skip the
# wait (a working folder without the run data set).
set -euo pipefail
engine=$(realpath "$1")
folder=$2
tools=$(dirname "$(realpath "$0")")
title=${FE_WINDOW_TITLE:-BrisvellMobile}
line=${FE_WAIT_FOR_LINE-Brisvell: subgame running}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Shows what the engine wrote, then fails.
fail() {
  echo "$1" >&2
  echo "--- engine standard error:" >&2
  cat "$log" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
}

cd "$folder"
start=$SECONDS
"$engine" 2>"$log" &
pid=$!

# The window and the line share the 20 s from the start (a loaded machine
# or a sanitizer build can take seconds to open the window).
window=
while [ $((SECONDS - start)) -lt 20 ]; do
  if info=$(xwininfo -name "$title" 2>/dev/null) && grep -q "IsViewable" <<<"$info"; then
    window=$(awk '/Window id:/ {print $4; exit}' <<<"$info")
    break
  fi
  sleep 0.1
done
[ -n "$window" ] || fail "no window named '$title' appeared"
echo "window $window is mapped: $(grep -E 'Width|Height' <<<"$info" | tr -s ' ' | paste -sd ' ')"

if [ -n "$line" ]; then
  until grep -qF "$line" "$log"; do
    grep -qF "Lua fatal error" "$log" && fail "a Lua fatal error came before '$line'"
    kill -0 "$pid" 2>/dev/null || fail "the engine ended before it wrote '$line'"
    [ $((SECONDS - start)) -lt 20 ] || fail "no '$line' on standard error within 20 s"
    sleep 0.1
  done
  grep -qF "Lua fatal error" "$log" && fail "a Lua fatal error was reported"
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
