#!/usr/bin/env bash
# Runs a command under a virtual X display of its own and stops the display
# afterwards, whatever way the command ends:
#   tools/xvfb_run.sh COMMAND [ARGS...]
# The X server picks a free display number itself (-displayfd): it takes the
# number's lock and sockets in one step and says which number it took once it
# accepts connections, so two copies started at once, in one test suite or in
# two on the same machine, never share a display. Only clients given the
# display's fresh cookie (XAUTHORITY) may connect. The server does not reset
# when its last client leaves (-noreset): a reset drops and reloads the
# cookies, and a client connecting meanwhile can be refused, while the checks
# poll with short-lived clients as the engine starts. The command's exit
# status is the wrapper's; 1 when the display could not be started.
# FE_XVFB_START_SECONDS: how long the server may take to start (30 s).
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
dir=$(mktemp -d)
server=
command_pid=
stop() {
  if [ -n "$command_pid" ]; then kill "$command_pid" 2>/dev/null || true; fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# The server reads every cookie of its authority file, whatever display the
# entry names; the entry for the display it takes is added once it is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
auth="$dir/authority"
: >"$auth"
xauth -q -f "$auth" add :0 . "$cookie"
mkfifo "$dir/number"
Xvfb -displayfd 3 -auth "$auth" -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$dir/number" 2>"$dir/server.log" &
server=$!
number=
read -r -t "${FE_XVFB_START_SECONDS:-30}" number <"$dir/number" || true
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "xvfb_run: the virtual X display did not start" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$number" . "$cookie"

# In the background, so that a signal to the wrapper stops the display at once.
# Nobody answers a dialog on this display: with CI set the engine writes its
# error reports to standard error and takes each one's default answer, where
# a dialog would wait for ever.
CI=1 DISPLAY=":$number" XAUTHORITY="$auth" "$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
exit "$status"
