#!/usr/bin/env bash
# Runs the engine headless in a small window, four at a time (each in a
# folder of its own, so they share no options.txt), on damaged
# copies of the run's subgame overlay (empty, cut to 100 bytes, a byte of
# the magic changed): every run must end with status 1 (never by a signal),
# saying which check of the overlay failed and then the fatal error that
# follows (the folders hold no effect archive and no main overlay, which are
# reported as well: a missing Main.ovl in one line).
#   tools/damaged_overlay_check.sh ENGINE RUN_FOLDER [ROUNDS]
set -euo pipefail
engine=$(realpath "$1")
run=$(realpath "$2")
rounds=${3:-3}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
declare -A expect=([empty]="the file is shorter than its headers" [cut]="the file is shorter than its headers"
                   [magic]="wrong magic" [empty2]="the file is shorter than its headers")
for kind in empty empty2 cut magic; do
  mkdir -p "$folder/$kind/_Win32/Production"
  echo '<config><display width="640" height="480"/></config>' >"$folder/$kind/config.xml"
  case $kind in
    empty | empty2) : >"$folder/$kind/_Win32/Production/Brisvell.ovl" ;;
    cut) head -c 100 "$run/_Win32/Production/Brisvell.ovl" >"$folder/$kind/_Win32/Production/Brisvell.ovl" ;;
    magic) cp "$run/_Win32/Production/Brisvell.ovl" "$folder/$kind/_Win32/Production/"
           printf 'X' | dd of="$folder/$kind/_Win32/Production/Brisvell.ovl" bs=1 seek=1 conv=notrunc 2>/dev/null ;;
  esac
done
one() {  # one KIND N: a run, its status and standard error kept
  local status=0
  (cd "$folder/$1" && SDL_VIDEODRIVER=dummy timeout -s KILL 60 "$engine" 2>"err.$2") || status=$?
  echo "$status" >"$folder/$1/status.$2"
}
for ((i = 0; i < rounds; i++)); do
  for kind in empty empty2 cut magic; do one "$kind" "$i" & done
  wait
done
failed=0
for kind in empty empty2 cut magic; do
  for f in "$folder/$kind"/status.*; do
    n=${f##*/status.}
    status=$(cat "$f")
    err="$folder/$kind/err.$n"
    if [ "$status" -ne 1 ] || ! grep -qF "${expect[$kind]}" "$err" || ! grep -qF "Lua fatal error" "$err" ||
       [ "$(grep -cF "The main overlay Main.ovl is missing" "$err")" -ne 1 ]; then
      echo "FAILED: $kind run $n ended with status $status:" >&2
      cat "$err" >&2
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "every run on a damaged overlay ended with status 1 and said why"
exit $failed
