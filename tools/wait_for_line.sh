# Shared by the checks that run the engine, sourced after it is started with
# its standard error going to the file $log and its process id in $pid.

# How long the engine may take from its start to its window and its first
# line; FE_START_SECONDS changes it (a check with a heavy start-up).
start_seconds=${FE_START_SECONDS:-20}

# fail MESSAGE: shows what the engine wrote, stops it and fails the check.
fail() {
  echo "$1" >&2
  echo "--- engine standard error:" >&2
  cat "$log" >&2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 1
}

# wait_for_line LINE START: waits until the engine has written LINE on
# standard error, at most until $start_seconds s after START (a value of
# $SECONDS), and fails if it ends first or reports a Lua fatal error.
wait_for_line() {
  local line=$1 start=$2
  until grep -qF "$line" "$log"; do
    if grep -qF "Lua fatal error" "$log"; then fail "a Lua fatal error came before '$line'"; fi
    kill -0 "$pid" 2>/dev/null || fail "the engine ended before it wrote '$line'"
    [ $((SECONDS - start)) -lt "$start_seconds" ] || fail "no '$line' on standard error within $start_seconds s"
    sleep 0.1
  done
  if grep -qF "Lua fatal error" "$log"; then fail "a Lua fatal error was reported"; fi
  return 0
}

# wait_for_window TITLE START: waits until a window named TITLE is mapped on
# the display, at most until $start_seconds s after START, and sets $window
# (its id) and $info (what xwininfo says of it). Fails if the engine ends
# first, says that it could not open the display, or no such window appears;
# the failure lists the display's windows.
wait_for_window() {
  local title=$1 start=$2
  window=
  while [ $((SECONDS - start)) -lt "$start_seconds" ]; do
    if info=$(xwininfo -name "$title" 2>/dev/null) && grep -q "IsViewable" <<<"$info"; then
      window=$(awk '/Window id:/ {print $4; exit}' <<<"$info")
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the engine ended before its window appeared"
    if grep -qF "No window can be shown" "$log"; then fail "the engine could not open display $DISPLAY"; fi
    sleep 0.1
  done
  echo "windows on display $DISPLAY:" >&2
  xwininfo -root -tree 2>&1 | head -n 30 >&2 || true
  fail "no window named '$title' appeared"
}
