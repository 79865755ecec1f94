#!/usr/bin/env bash
# Checks tools/xvfb_run.sh: two copies started at once each get a display of
# their own that clients reach only with its cookie, both live at the same
# time, each passes its command's exit status on and stops its server when
# the command ends; a copy stopped by SIGTERM stops its server too.
#   tools/xvfb_run_test.sh
set -uo pipefail
run="$(dirname "$(realpath "$0")")/xvfb_run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() { if ! eval "$2"; then echo "FAILED: $1" >&2; failed=1; fi; }

# The command a copy runs: records its display and its server's process id
# (the server named by the copy's authority file), waits until the other copy is up as well,
# then needs its display to answer, and one without the cookie to be refused.
cat >"$work/client.sh" <<'EOF'
#!/usr/bin/env bash
work=$1 me=$2 other=$3 status=$4
n=${DISPLAY#:}
echo "$n" >"$work/$me.display"
ps -eo pid=,args= | awk -v a="-auth $XAUTHORITY" '$2 ~ /Xvfb$/ && index($0, a) {print $1}' >"$work/$me.server"
for _ in $(seq 600); do [ -e "$work/$other.display" ] && break; sleep 0.1; done
[ -e "$work/$other.display" ] || { echo "$me: the other display never came" >&2; exit 90; }
xwininfo -root >/dev/null || { echo "$me: display $DISPLAY does not answer" >&2; exit 91; }
XAUTHORITY=/dev/null xwininfo -root >/dev/null 2>&1 && { echo "$me: reached without the cookie" >&2; exit 92; }
exit "$status"
EOF
chmod +x "$work/client.sh"

"$run" "$work/client.sh" "$work" a b 0 & a=$!
"$run" "$work/client.sh" "$work" b a 7 & b=$!
status_a=0; wait "$a" || status_a=$?
status_b=0; wait "$b" || status_b=$?
check "the first copy ends with its command's status 0 (got $status_a)" '[ "$status_a" -eq 0 ]'
check "the second copy ends with its command's status 7 (got $status_b)" '[ "$status_b" -eq 7 ]'
da=$(cat "$work/a.display" 2>/dev/null); db=$(cat "$work/b.display" 2>/dev/null)
echo "displays :$da and :$db"
check "each copy has a display" '[ -n "$da" ] && [ -n "$db" ]'
check "the two displays differ" '[ "$da" != "$db" ]'
for me in a b; do
  pid=$(cat "$work/$me.server" 2>/dev/null)
  check "copy $me's server is known" '[ -n "$pid" ]'
  check "copy $me's server has stopped" '! kill -0 "${pid:-0}" 2>/dev/null'
done

# Stopped from outside while its command runs: the server goes as well.
"$run" "$work/client.sh" "$work" c never 0 & c=$!
for _ in $(seq 600); do [ -s "$work/c.server" ] && break; sleep 0.1; done
pid=$(cat "$work/c.server" 2>/dev/null)
kill -TERM "$c"
status_c=0; wait "$c" || status_c=$?
check "a copy given SIGTERM ends with status 143 (got $status_c)" '[ "$status_c" -eq 143 ]'
check "its server is known" '[ -n "$pid" ]'
check "its server has stopped" '! kill -0 "${pid:-0}" 2>/dev/null'

[ "$failed" -eq 0 ] && echo "xvfb_run: all checks passed"
exit "$failed"
