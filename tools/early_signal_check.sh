#!/usr/bin/env bash
# The engine's quit handlers are in place before the shared libraries start
# up (their initialisers take a good tenth of a second), so SIGINT, SIGTERM
# or SIGHUP soon after the start is a quit request, not the end of the
# process: a probe library preloaded into the engine must find the three
# handlers installed when its initialiser runs. (Only the dynamic loader's
# own work comes before them.)
#   tools/early_signal_check.sh ENGINE PROBE_LIBRARY
set -euo pipefail
engine=$(realpath "$1")
probe=$(realpath "$2")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
echo '<config><display width="640" height="480"/></config>' >config.xml
status=0
# (The sanitizer build wants its runtime first among the libraries. SIGHUP as
# a terminal leaves it, also when the check runs under nohup.)
SDL_VIDEODRIVER=dummy timeout -s KILL 60 env --default-signal=HUP ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  LD_PRELOAD="$probe" "$engine" 2>err.txt || status=$?
line=$(grep -F "early signal probe" err.txt || true)
echo "$line"
[ "$line" = "early signal probe: SIGINT handled, SIGTERM handled, SIGHUP handled" ] || { cat err.txt >&2; exit 1; }
