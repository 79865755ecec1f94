#!/usr/bin/env bash
# Plays the sample game as a user would, under a virtual X display: starts
# the engine as scripts/run does (from its working folder, with the default
# graphics backend), waits for the window and "Brisvell: subgame running",
# grabs the window until the shaded 3D scene shows (more than 64 colours,
# none on more than 95% of the pixels), focuses it, holds Right from one
# "Brisvell: player" line until two more have come and checks that x grew
# by at least 0.5 and that a second grab differs from the first, then
# quits through the pause menu (Escape, Down, Enter) and checks that the
# engine ends with status 0. The save goes to a scratch data folder.
#   tools/xvfb_game_check.sh ENGINE_BINARY WORKING_FOLDER
# Run it under a virtual display:  tools/xvfb_run.sh tools/xvfb_game_check.sh build/BrisvellMobile build/run
set -euo pipefail
engine=$(realpath "$1")
folder=$2
tools=$(dirname "$(realpath "$0")")
source "$tools/wait_for_line.sh"
title=${FE_WINDOW_TITLE:-BrisvellMobile}
wait_seconds=${FE_FRAME_WAIT_SECONDS:-60}
unset SDL_VIDEODRIVER FE_GPU_DRIVER
scratch=$(mktemp -d)
log="$scratch/stderr.txt"
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"

cd "$folder"
start=$SECONDS
"$engine" 2>"$log" &
pid=$!

wait_for_window "$title" "$start"
wait_for_line "Brisvell: subgame running" "$start"

# The first drawn frames follow the subgame's first steps, and the models
# come in a little later: the window is grabbed until it shows the shaded
# scene or the time is up.
summary="not read"
drawn=0
deadline=$((SECONDS + wait_seconds))
while [ "$SECONDS" -lt "$deadline" ]; do
  if summary=$("$tools/x11_window_pixels.py" "$window" --colours 65 --max-share 95 --save "$scratch/first" 2>&1); then
    drawn=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
echo "first grab: $summary"
[ "$drawn" = 1 ] || fail "the window does not show the drawn scene"

# player_lines: how many "Brisvell: player" lines the engine has written.
player_lines() { grep -c "^Brisvell: player " "$log" || true; }
# wait_for_lines N: until there are at least N, within the wait.
wait_for_lines() {
  local until=$((SECONDS + wait_seconds))
  while [ "$(player_lines)" -lt "$1" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the engine ended while the game was played"
    [ "$SECONDS" -lt "$until" ] || fail "fewer than $1 'Brisvell: player' lines within $wait_seconds s"
    sleep 0.05
  done
}
x_of_line() { grep "^Brisvell: player " "$log" | sed -n "${1}p" | awk '{print $3}'; }

"$tools/x11_focus_window.py" "$window"
sleep 0.2
first=$(( $(player_lines) + 1 ))
wait_for_lines "$first"
xdotool keydown Right
wait_for_lines $((first + 2))
xdotool keyup Right
x0=$(x_of_line "$first")
x1=$(x_of_line $((first + 2)))
echo "Right held: x from $x0 to $x1"
awk -v a="$x0" -v b="$x1" 'BEGIN { exit !(b - a >= 0.5) }' || fail "holding Right moved the player from $x0 to $x1"

summary=$("$tools/x11_window_pixels.py" "$window" --differs "$scratch/first" 2>&1) ||
  fail "the second grab does not differ from the first: $summary"
echo "second grab: $summary"

# Each key held for a moment, as a user presses it: the engine reads the
# keyboard once a frame, and its frames are slow on the software backend.
press() {
  xdotool keydown "$1"
  sleep 0.5
  xdotool keyup "$1"
  sleep 0.3
}
press Escape
press Down
press Return
status=0
wait "$pid" || status=$?
echo "engine exited with status $status"
grep -qF "Lua fatal error" "$log" && fail "a Lua fatal error was reported"
exit "$status"
