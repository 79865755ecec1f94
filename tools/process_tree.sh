# Shared by the checks that end the engine and want every process it started
# gone too. Sourced.

# descendants PID: every process below PID (a dialog's helper and what it
# starts), one a line.
descendants() {
  local p
  for p in $(pgrep -P "$1" 2>/dev/null || true); do
    echo "$p"
    descendants "$p"
  done
}

# gone PIDS...: waits up to 5 s (gone_seconds) until none of them runs (a zombie has ended);
# otherwise lists those left on standard error and fails.
gone() {
  local p deadline=$((SECONDS + ${gone_seconds:-5}))
  local -a left
  while :; do
    left=()
    for p in "$@"; do
      if [ -e "/proc/$p" ] && [ "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" != Z ]; then left+=("$p"); fi
    done
    [ "${#left[@]}" -gt 0 ] || return 0
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "still running: ${left[*]}" >&2
      ps -o pid,ppid,pgid,stat,args -p "$(IFS=,; echo "${left[*]}")" >&2 || true
      return 1
    fi
    sleep 0.1
  done
}
