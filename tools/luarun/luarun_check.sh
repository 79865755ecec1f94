#!/usr/bin/env bash
# Checks the script runner's exit status and messages: a script that runs
# through, a script error with its traceback, a syntax error, an error value
# that is not a string, a deep stack, the pattern matcher's depth limit, and
# that it starts without the window, sound and movie libraries.
#   tools/luarun/luarun_check.sh LUARUN_BINARY
set -uo pipefail
luarun=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# expect NAME STATUS SCRIPT-TEXT NEEDLE...: runs the script as NAME.lua and
# checks the exit status and that standard output plus standard error holds
# every needle (fixed strings; "\n" and "\t" stand for line feed and tab).
expect() {
  local name=$1 want=$2 text=$3; shift 3
  printf '%s\n' "$text" > "$name.lua"
  local out status=0
  out=$("$luarun" "$name.lua" 2>&1) || status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL $name: exit status $status, expected $want"; echo "$out"; failures=$((failures + 1)); return
  fi
  for needle in "$@"; do
    if ! grep -qF -- "$(printf "$needle")" <<<"$out"; then
      echo "FAIL $name: output lacks '$needle'"; echo "$out"; failures=$((failures + 1)); return
    fi
  done
  echo "ok   $name"
}

expect runs 0 'print("hello", 1 + 2)' 'hello\t3'

expect error 1 'local function inner() error("boom") end
local function outer() inner() end
outer()' \
  'luarun: error.lua:1: boom' 'stack traceback:' \
  "error.lua:1: in function 'inner'" "error.lua:2: in function 'outer'" 'error.lua:3: in main chunk'

expect syntax 1 'local x = = 1' 'luarun: syntax.lua:1:'

expect table_error 1 'error({})' 'luarun: (error object is a table value)' 'stack traceback:'

# 40 levels: the first 12 and the last 10 are shown, "..." between them.
expect deep 1 'local function f(n) if n == 0 then error("deep") end return 1 + f(n - 1) end
f(40)' 'luarun: deep.lua:1: deep' "\t..." 'deep.lua:2: in main chunk'
if [ "$(grep -c "in function 'f'" <<<"$("$luarun" deep.lua 2>&1)")" -gt 22 ]; then
  echo "FAIL deep: every level shown"; failures=$((failures + 1))
fi

expect pattern_limit 1 "string.find(string.rep('a', 2e5), string.rep('a?', 2e5))" 'pattern too complex'

expect pattern_below_limit 0 \
  "print(string.find(string.rep('a', 1000), string.rep('a?', 100) .. string.rep('a', 100)))" '1\t200'

if command -v readelf >/dev/null; then
  shell_libs=$(readelf -d "$luarun" | grep -E 'NEEDED.*(SDL|libav|libsw)' || true)
  if [ -n "$shell_libs" ]; then
    echo "FAIL needed: the runner links $shell_libs"; failures=$((failures + 1))
  else
    echo "ok   needed"
  fi
fi

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
