#!/usr/bin/env bash
# Shows whether short-lived clients are refused while a virtual X server
# resets. Without -noreset the server resets each time its last client
# leaves (and reloads its cookies); clients that poll it with one short
# connection each, as the window checks do with xwininfo, keep making it
# reset. The probe starts the server as tools/xvfb_run.sh does (its own
# display number, a fresh cookie), once with -noreset and once without, and
# has CLIENTS pollers each open a connection (xwininfo -root) every PAUSE
# seconds for SECONDS seconds, beside one client that opens a connection,
# closes it and at once opens another, as a program probing the display
# before it opens its window does; it counts the connections that failed.
#   tools/xvfb_reset_probe.sh [SECONDS [CLIENTS [PAUSE]]]     (10, 3, 0.01)
# Run by hand; it prints one line a server mode and a few of the failures'
# messages. Its status is 1 when a server started with -noreset refused any
# connection.
set -uo pipefail
seconds=${1:-10} clients=${2:-3} pause=${3:-0.01}
dir=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# reopen: as a program that probes the display and then opens it for good
# (a connection opened, closed and at once opened again), for $seconds s in
# one process; writes "tries failures" to $dir/result.reopen.
reopen() {
  python3 - "$seconds" "$dir/result.reopen" <<'PY'
import ctypes, ctypes.util, sys, time
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
tries = failures = 0
end = time.time() + float(sys.argv[1])
while time.time() < end:
    for _ in range(2):
        tries += 1
        d = x.XOpenDisplay(None)
        if not d:
            failures += 1
            continue
        x.XCloseDisplay(d)
    time.sleep(0.01)
open(sys.argv[2], "w").write("%d %d\n" % (tries, failures))
PY
}

# poll N: one poller; writes "tries failures" to $dir/result.N and the
# failures' messages to $dir/errors.N.
poll() {
  local n=$1 tries=0 failures=0 end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    tries=$((tries + 1))
    if ! xwininfo -root >/dev/null 2>>"$dir/errors.$n"; then failures=$((failures + 1)); fi
    sleep "$pause"
  done
  echo "$tries $failures" >"$dir/result.$n"
}

# probe MODE EXTRA-ARGS...: one server, the pollers, then its line.
probe() {
  local mode=$1; shift
  rm -f "$dir"/result.* "$dir"/errors.* "$dir/number" "$dir/authority"
  local cookie
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  : >"$dir/authority"
  xauth -q -f "$dir/authority" add :0 . "$cookie"
  mkfifo "$dir/number"
  Xvfb -displayfd 3 -auth "$dir/authority" "$@" -nolisten tcp -screen 0 640x480x24 \
    3>"$dir/number" 2>"$dir/server.log" &
  server=$!
  local number=
  read -r -t 30 number <"$dir/number" || true
  if ! [[ "$number" =~ ^[0-9]+$ ]]; then
    echo "the server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 2
  fi
  xauth -q -f "$dir/authority" add ":$number" . "$cookie"
  local pids=()
  for ((i = 0; i < clients; i++)); do
    DISPLAY=":$number" XAUTHORITY="$dir/authority" poll "$i" &
    pids+=($!)
  done
  DISPLAY=":$number" XAUTHORITY="$dir/authority" reopen 2>>"$dir/errors.reopen" &
  pids+=($!)
  wait "${pids[@]}"
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; server=
  local tries=0 failures=0 t f
  for ((i = 0; i < clients; i++)); do
    read -r t f <"$dir/result.$i"
    tries=$((tries + t)) failures=$((failures + f))
  done
  read -r t f <"$dir/result.reopen"
  echo "$mode: $failures of $tries polls failed ($clients pollers, ${seconds} s, pause $pause s);" \
    "$f of $t reopening connections failed"
  failures=$((failures + f))
  cat "$dir"/errors.* 2>/dev/null | sort | uniq -c | sort -rn | head -n 3
  last_failures=$failures
}

last_failures=0
probe "without -noreset"
probe "with -noreset" -noreset
[ "$last_failures" -eq 0 ]
