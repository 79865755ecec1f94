#!/usr/bin/env bash
# Starts the engine with a video driver that does not exist, in a temporary
# working folder and without a desktop to show a dialog on. It must end with
# a failure status and exactly one line on standard error saying why.
#   tools/startup_failure_check.sh ENGINE_BINARY
set -euo pipefail
engine=$(realpath "$1")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=bogus "$engine" 2>stderr.txt || status=$?
echo "engine exited with status $status; standard error:"
cat stderr.txt
[ "$status" -ne 0 ] || { echo "a failed start-up ended with status 0" >&2; exit 1; }
lines=$(wc -l <stderr.txt)
[ "$lines" -eq 1 ] || { echo "expected one line on standard error, got $lines" >&2; exit 1; }
