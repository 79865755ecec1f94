#!/usr/bin/env bash
# Starts the engine under a virtual X display with a 17 MiB windowTitle in
# config.xml, in a temporary working folder. The window must open with the
# title cut to at most 4096 bytes on a character boundary, and the engine
# must exit with status 0 when the window is closed. The run data set of
# RUN_FOLDER (the subgame's overlay and the effects, under _Win32) is copied
# in, so the game runs as usual.
#   tools/long_title_check.sh ENGINE_BINARY RUN_FOLDER     (inside tools/xvfb_run.sh)
set -euo pipefail
engine=$(realpath "$1")
run=$(realpath "$2")
tools=$(dirname "$(realpath "$0")")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
unset SDL_VIDEODRIVER
mkdir -p "$folder/_Win32"
cp -r "$run/_Win32/Production" "$run/_Win32/effectsbinary" "$folder/_Win32/"

# 4095 ASCII bytes, then two-byte characters up to 17 MiB: a cut at 4096
# bytes would split the first of them, so the title keeps the 4095.
prefix=$(head -c 4095 /dev/zero | tr '\0' 't')
python3 - "$folder/config.xml" "$prefix" <<'PY'
import sys
path, prefix = sys.argv[1], sys.argv[2]
rest = "\u00e9" * ((17 * 1024 * 1024 - len(prefix)) // 2)
with open(path, "w", encoding="utf-8") as f:
    f.write('<config><display width="640" height="480" windowTitle="' + prefix + rest + '"/></config>')
PY

# Reading a 17 MiB configuration takes seconds under a sanitizer, many more
# on a loaded machine: the window may take up to a minute.
FE_START_SECONDS=60 FE_WINDOW_TITLE=$prefix "$tools/xvfb_window_check.sh" "$engine" "$folder"
