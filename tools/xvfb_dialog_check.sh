#!/usr/bin/env bash
# What a user with a desktop sees of broken start-up input, under a virtual
# X display (run inside tools/xvfb_run.sh), with nobody to answer a dialog:
#   config   each of a garbage, a truncated and a wrong-root config.xml: the
#            engine opens its 1280 x 720 window within 10 s (FE_START_SECONDS)
#            with one line on standard error, naming config.xml, and no
#            dialog;
#   fatal    a graphics driver that does not exist (FE_GPU_DRIVER=bogus):
#            its fatal error on standard error once and one "Fatal Error"
#            dialog, shown by a helper process; a SIGTERM while it is up ends
#            the engine and every process of the dialog, and so does a
#            kill -9 of the engine (within 5 s each). SDL's X11 message box
#            needs the X core fonts (Debian's xfonts-base): without them no
#            box can show on the display and the check is skipped (77).
#   helper   the dialog's helper started directly by a script (setsid, no
#            job control, so the helper is in the script's process group)
#            with a fatal message of 6,000 characters: one "Fatal Error"
#            dialog shows, within the screen; a SIGTERM to the helper ends
#            it and its dialog, and the script goes on. Skipped (77) without
#            the X core fonts, as above.
#   tools/xvfb_dialog_check.sh MODE ENGINE_BINARY RUN_FOLDER
set -euo pipefail
mode=$1
engine=$(realpath "$2")
run=$(realpath "$3")
tools=$(dirname "$(realpath "$0")")
folder=$(mktemp -d)
log="$folder/stderr.txt"
pid=
trap 'if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi; rm -rf "$folder"' EXIT
source "$tools/wait_for_line.sh"
source "$tools/process_tree.sh"
start_seconds=${FE_START_SECONDS:-10}
# The dialog is the point here: the engine must not take CI's silent answer.
unset CI SDL_VIDEODRIVER
mkdir -p "$folder/_Win32"
cp -r "$run/_Win32/." "$folder/_Win32/"
cd "$folder"

dialog_count() { xwininfo -root -tree 2>/dev/null | grep -c '"Fatal Error"' || true; }
# SDL's X11 message box needs the X core fonts: without them it cannot show.
need_box_font() {
  if ! xlsfonts -fn '-*-*-medium-r-normal--*-120-*-*-*-*-*-*' >/dev/null 2>&1; then
    echo "the display has no font for a message box (install xfonts-base): skipped"
    exit 77
  fi
}

case "$mode" in
config)
  declare -A texts=([garbage]='not xml at all' [truncated]='<config><display width="800" height="600"'
                    [root]='<settings><display width="800" height="600"/></settings>')
  for kind in garbage truncated root; do
    printf '%s' "${texts[$kind]}" >config.xml
    : >"$log"
    start=$SECONDS
    "$engine" 2>"$log" &
    pid=$!
    wait_for_window BrisvellMobile "$start"
    size=$(awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}' <<<"$info")
    [ "$size" = 1280x720 ] || fail "$kind: the window is $size, not 1280x720"
    [ "$(dialog_count)" -eq 0 ] || fail "$kind: a dialog is up"
    # (The software device's start-up line, naming its level, is not about config.xml.)
    lines=$(grep -cv '^software device: [a-z0-9]*, [0-9]* workers$' "$log" || true)
    [ "$lines" -eq 1 ] && grep -q '^config\.xml: .*; the default display settings are used$' "$log" ||
      fail "$kind: expected one line about config.xml on standard error, got $lines"
    echo "$kind: window ${size} after about $((SECONDS - start)) s; standard error: $(cat "$log")"
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || { echo "$kind: the engine ended with status $status after SIGTERM" >&2; exit 1; }
  done
  ;;
fatal)
  need_box_font
  for ending in TERM KILL; do
    : >"$log"
    start=$SECONDS
    FE_GPU_DRIVER=bogus "$engine" 2>"$log" &
    pid=$!
    until [ "$(dialog_count)" -ge 1 ]; do
      kill -0 "$pid" 2>/dev/null || fail "the engine ended before its dialog showed"
      [ $((SECONDS - start)) -lt "$start_seconds" ] || fail "no dialog within $start_seconds s"
      sleep 0.1
    done
    sleep 0.5  # a second dialog would come now
    [ "$(dialog_count)" -eq 1 ] || fail "$(dialog_count) dialogs are up"
    [ "$(grep -c '^Fatal Error: ' "$log")" -eq 1 ] || fail "expected the fatal error once on standard error"
    helpers=$(descendants "$pid")
    [ -n "$helpers" ] || fail "no dialog process runs below the engine"
    echo "dialog up after about $((SECONDS - start)) s, shown by process(es) $(echo $helpers); standard error: $(cat "$log")"
    kill -"$ending" "$pid"
    ended=$SECONDS
    status=0
    timeout 5 tail --pid="$pid" -f /dev/null || fail "the engine still runs 5 s after SIG$ending"
    wait "$pid" || status=$?
    pid=
    # shellcheck disable=SC2086
    gone $helpers || { echo "SIG$ending left the dialog's processes running" >&2; exit 1; }
    [ "$(dialog_count)" -eq 0 ] || { echo "the dialog is still shown after SIG$ending" >&2; exit 1; }
    echo "SIG$ending: the engine ended with status $status and its dialog within $((SECONDS - ended)) s"
  done
  ;;
helper)
  need_box_font
  text="long $(head -c 6000 /dev/zero | tr '\0' y)"
  start=$SECONDS
  # The script: starts the helper as the engine's fatal report would, waits
  # for it and says that it went on.
  # shellcheck disable=SC2016
  setsid -w bash -c '"$1" --message-box-helper 0 "Fatal Error" "$2" 2 0 1 0 OK 1 0 1 Cancel &
    echo $! >"$3"
    status=0
    wait $! || status=$?
    echo "the script went on after the helper ended with status $status"' \
    _ "$engine" "$text" "$folder/helper.pid" >"$folder/script.txt" 2>"$log" &
  pid=$!
  until [ "$(dialog_count)" -ge 1 ]; do
    kill -0 "$pid" 2>/dev/null || fail "the script ended before the dialog showed: $(cat "$folder/script.txt")"
    [ $((SECONDS - start)) -lt "$start_seconds" ] || fail "no dialog within $start_seconds s"
    sleep 0.1
  done
  sleep 0.5  # a second dialog would come now
  [ "$(dialog_count)" -eq 1 ] || fail "$(dialog_count) dialogs are up"
  info=$(xwininfo -name "Fatal Error")
  width=$(awk '/Width:/ {print $2}' <<<"$info")
  screen=$(xwininfo -root | awk '/Width:/ {print $2}')
  [ "$width" -le "$screen" ] || fail "the dialog is $width pixels wide, the screen $screen"
  helper=$(cat "$folder/helper.pid")
  helpers="$helper $(descendants "$helper")"
  echo "dialog of $width pixels up after about $((SECONDS - start)) s, shown by process(es) $(echo $helpers)"
  kill -TERM "$helper"
  status=0
  timeout 5 tail --pid="$pid" -f /dev/null || fail "the script still runs 5 s after the helper's SIGTERM"
  wait "$pid" || status=$?
  pid=
  said=$(cat "$folder/script.txt")
  [ "$status" -eq 0 ] && [ -n "$said" ] ||
    { echo "the script ended with status $status after the helper's SIGTERM${said:+ ($said)}" >&2; exit 1; }
  echo "$said"
  # shellcheck disable=SC2086
  gone $helpers || { echo "SIGTERM left the dialog's processes running" >&2; exit 1; }
  [ "$(dialog_count)" -eq 0 ] || { echo "the dialog is still shown after SIGTERM" >&2; exit 1; }
  ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
