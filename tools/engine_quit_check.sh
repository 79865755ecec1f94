#!/usr/bin/env bash
# Starts the engine headless (SDL's dummy video driver) in a working folder,
# checks that it is still running its frames after a second, asks it to quit
# with SIGTERM and checks that it exits with status 0.
#   tools/engine_quit_check.sh ENGINE_BINARY WORKING_FOLDER
set -euo pipefail
engine=$(realpath "$1")
cd "$2"
SDL_VIDEODRIVER=dummy "$engine" &
pid=$!
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid" || true
  echo "the engine ended before it was asked to" >&2
  exit 1
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "engine exited with status $status"
exit "$status"
