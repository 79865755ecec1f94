#!/usr/bin/env bash
# Runs the engine headless on a subgame overlay whose machine-local step
# misbehaves, built from the run's overlay description with the overlay
# writer:
#   stuck      the step never returns,
#   coroutine  it loops inside a coroutine,
#   pcall      it loops inside pcall, itself in a loop of pcalls,
#   xpcall     the same with xpcall and an error handler,
#   gc         it loops in a userdata's __gc finalizer,
#   init       GameInit never returns (then no later callback may run):
#              SIGTERM must still end the engine, with status 0, within 2 s
#              (FE_QUIT_SECONDS);
#   window     the step never returns and the engine runs under a virtual X
#              display (run inside tools/xvfb_run.sh): closing its window must end it
#              with status 0 within 2 s;
#   oom        the step allocates without bound: the script must get "not enough
#              memory" from its own heap and the engine end with status 1 within
#              30 s, its memory staying far below the machine's.
#   tools/script_probe_check.sh MODE ENGINE OVERLAYWRITE DESCRIPTION CALLBACKS MODULE OVERLAY_CMAKE CONFIG
# (CALLBACKS: the empty callbacks the main module starts with; MODULE: its end)
set -euo pipefail
mode=$1
engine=$(realpath "$2")
overlaywrite=$(realpath "$3")
folder=$(realpath "$(mktemp -d)")
log="$folder/stderr.txt"
trap 'rm -rf "$folder"' EXIT
source "$(dirname "$(realpath "$0")")/wait_for_line.sh"
callback='MachineLocalAdvance(step)'
case "$mode" in
  stuck|window) body='while true do end' ;;
  coroutine) body='coroutine.wrap(function() while true do end end)()' ;;
  pcall) body='while true do pcall(function() while true do end end) end' ;;
  xpcall) body='while true do xpcall(function() while true do end end, function(e) return "caught" end) end' ;;
  gc) body='local p = newproxy(true) getmetatable(p).__gc = function() while true do end end p = nil collectgarbage()' ;;
  init) callback='GameInit()'
        body='LuaLib.OutputDebugString("Brisvell: init looping") while true do end' ;;
  oom) body='local t = {} local i = 0 while true do i = i + 1 t[i] = {i} end' ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
# The step runs after the first server step has said that the subgame runs.
sed "s/^function Brisvell.$callback end\$/function Brisvell.$callback $body end/" "$5" >"$folder/callbacks.lua"
grep -qF "$callback $body" "$folder/callbacks.lua" || { echo "the module has no empty $callback" >&2; exit 1; }
cmake -DTEMPLATE="$4" -DPRELUDE="$folder/callbacks.lua" -DMODULE="$6" -DOUTPUT="$folder/Brisvell.ovd" -P "$7"
mkdir -p "$folder/run/_Win32/Production"
cp "$8" "$folder/run/config.xml"
"$overlaywrite" "$folder/Brisvell.ovd" "$folder/run/_Win32/Production/Brisvell"
cd "$folder/run"
start=$SECONDS
if [ "$mode" = window ]; then
  "$engine" 2>"$log" &
else
  SDL_VIDEODRIVER=dummy "$engine" 2>"$log" &
fi
pid=$!
now_ms() { date +%s%3N; }
if [ "$mode" != oom ]; then
  [ "$mode" != window ] || wait_for_window "${FE_WINDOW_TITLE:-BrisvellMobile}" "$start"
  if [ "$mode" = init ]; then
    wait_for_line "Brisvell: init looping" "$start"
  else
    wait_for_line "Brisvell: subgame running" "$start"
  fi
  # Long enough for the stall watch to notice the script holding the thread.
  sleep 1.5
  kill -0 "$pid" 2>/dev/null || fail "the engine ended before it was asked to"
  if [ "$mode" = window ]; then
    "$(dirname "$(realpath "$0")")/x11_close_window.py" "$window"
  else
    kill -TERM "$pid" 2>/dev/null || fail "the engine ended before it was asked to"
  fi
  limit=${FE_QUIT_SECONDS:-2}
else
  limit=${FE_OOM_SECONDS:-30}
fi
deadline=$(($(now_ms) + limit * 1000))
peak=0
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ {print $2}' /proc/"$pid"/status 2>/dev/null || echo 0)
  [ "${rss:-0}" -gt "$peak" ] && peak=$rss
  [ "$(now_ms)" -le "$deadline" ] || { kill -KILL "$pid"; fail "the engine did not end within $limit s"; }
  sleep 0.05
done
status=0
wait "$pid" || status=$?
cat "$log" >&2
echo "engine exited with status $status; peak resident memory ${peak} KiB"
if [ "$mode" != oom ]; then
  [ "$status" -eq 0 ] || exit 1
  if [ "$mode" = init ] && grep -qF "Brisvell: subgame running" "$log"; then
    echo "a callback ran after the interrupted GameInit" >&2; exit 1
  fi
else
  [ "$status" -eq 1 ] || exit 1
  grep -qF "not enough memory" "$log" || { echo "no 'not enough memory' error" >&2; exit 1; }
  # The script heap is 16 MiB; the rest of the engine needs a few hundred.
  [ "$peak" -lt 1048576 ] || { echo "the engine grew to ${peak} KiB" >&2; exit 1; }
fi
