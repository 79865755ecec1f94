#!/usr/bin/env bash
# smoke.sh BUILD_FUZZ_DIR SOURCE_DIR SEED_DIR HARNESS...
# The CI smoke run: each libFuzzer program runs over its regressions and
# seeds, then a short deterministic run (fixed seed, fixed run count), two
# programs at a time. New inputs go to a temporary folder. Fails when any
# program reports a crash, a leak, a sanitizer error or a timeout.
set -uo pipefail
bin=$1 src=$2 seeds=$3
shift 3
# Runs per harness (the seeds and regressions count among them): a few
# seconds each in the sanitizer build. The harnesses that open files run
# some tens of inputs a second there, the others hundreds to thousands.
runs_of() {
  case $1 in
    options|movie) echo 60 ;;
    texture|overlay) echo 80 ;;
    control) echo 100 ;;
    landscape|text|sprite) echo 150 ;;
    font|material|modelset) echo 200 ;;
    hierarchy|mapping|animset) echo 300 ;;
    settings) echo 120 ;;
    prefs) echo 200 ;;
    configxml) echo 500 ;;
    save) echo 40 ;;
    httpreply) echo 100 ;;
    sounddata|soundeffect|hitcheck2d) echo 200 ;;
    achievements) echo 300 ;;
    shadercache) echo 500 ;;
    sampletext|modeltext|landscapetext) echo 300 ;;
    *) echo 1000 ;;
  esac
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one() {
  local h=$1
  mkdir -p "$work/$h"
  local dict=() dirs=("$work/$h")
  [ -f "$src/dict/$h.dict" ] && dict=(-dict="$src/dict/$h.dict")
  for d in "$src/regressions/$h" "$src/seeds/$h" "$seeds/$h"; do [ -d "$d" ] && dirs+=("$d"); done
  ( cd "$work/$h" && "$bin/fuzz_$h" -seed=1 -runs="$(runs_of "$h")" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 "${dict[@]}" "${dirs[@]}" >"$work/$h.log" 2>&1 )
  local rc=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$h.log" | grep -o '[0-9]*$')
  local cov
  cov=$(grep -o 'cov: [0-9]*' "$work/$h.log" | tail -1)
  if [ $rc -ne 0 ]; then
    echo "fuzz smoke: $h FAILED (status $rc)"
    tail -n 80 "$work/$h.log"
    return 1
  fi
  echo "fuzz smoke: $h ok, ${execs:-?} runs, ${cov:-cov: ?}"
}

failed=0
set -- "$@"
while [ $# -gt 0 ]; do
  one "$1" & a=$!
  b=""
  if [ $# -gt 1 ]; then one "$2" & b=$!; fi
  wait $a || failed=1
  [ -n "$b" ] && { wait $b || failed=1; }
  shift; [ $# -gt 0 ] && shift
done
exit $failed
