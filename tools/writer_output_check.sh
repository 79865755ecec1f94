#!/usr/bin/env bash
# The writers report an output they could not write and leave no partial
# file, and the overlay writer refuses a block larger than a heap holds:
#   effectwrite onto a full device: status 1 with the reason;
#   overlaywrite with a file size limit below its output: status 1, no .ovl;
#   overlaywrite with a 4 GiB block: status 1 naming the line, no abort;
#   samplewrite with a malformed landscape text: status 1 naming the line.
#   tools/writer_output_check.sh EFFECTWRITE OVERLAYWRITE EFFECTS_FOLDER SAMPLEWRITE
set -euo pipefail
effectwrite=$(realpath "$1")
overlaywrite=$(realpath "$2")
effects=$(realpath "$3")
samplewrite=$(realpath "$4")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
cp "$effects"/* .
failed=0
expect() {  # expect STATUS MESSAGE COMMAND...: status and a line on standard error
  local want=$1 message=$2 status=0
  shift 2
  "$@" 2>err.txt || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF "$message" err.txt; then
    echo "FAILED: $* gave status $status (expected $want and '$message'):" >&2
    cat err.txt >&2
    failed=1
  fi
}
expect 1 "No space left on device" "$effectwrite" utility.fxd /dev/full
printf 'overlay main=main\npart main\n  group own 16\n    block own 65536\n' >small.ovd
( trap '' XFSZ; ulimit -f 1; expect 1 "File too large" "$overlaywrite" small.ovd cut; exit $failed ) || failed=1
[ ! -e cut.ovl ] || { echo "FAILED: a partial cut.ovl was left behind" >&2; failed=1; }
printf 'overlay main=main\npart main\n  group own 16\n    block own 4294967295\n' >huge.ovd
expect 1 "line 4: size larger than the largest block" "$overlaywrite" huge.ovd huge
[ ! -e huge.ovl ] || { echo "FAILED: huge.ovl was written" >&2; failed=1; }
printf 'terrain 4 4 2 2\nhill 0 0 1\n' >bad.landscape
expect 1 "bad.landscape: line 2:" "$samplewrite" - bad.landscape bad
[ ! -e bad.ovl ] || { echo "FAILED: bad.ovl was written" >&2; failed=1; }
exit $failed
