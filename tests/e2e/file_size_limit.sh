#!/usr/bin/env bash
# The built program under a file-size limit (ulimit -f) smaller than the
# new files it makes: a --batch purge and a --batch rebuild. A write past
# the limit is a failed write like a full disk's (the process is not killed
# by SIGXFSZ): exit 2 with the one line of the fatal report naming the
# temporary file and the system's reason, MXIOERR.OR beside the data file,
# no temporary file left, and the set under its final names is the old one
# byte for byte.
# Usage: file_size_limit.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: file_size_limit.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands cmp
require_executable prog program
require_sample_maker
work=$(mktemp -d "/tmp/adrfix-e2e-file-size-limit.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/old"
"$build/make_sample" --records 3000 --seed 5 --deleted 20 "$work/old/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
"$prog" --batch --quiet "$work/old/ADDRESS.ADR" >/dev/null 2>&1 || fail "the first rebuild failed"
# In 1024-byte blocks: below the data file (about 1.1 MB) and below the
# index files a rebuild makes.
limit=64

for mode in purge rebuild; do
  set="$work/$mode"
  cp -r "$work/old" "$set"
  (cd "$set" && ulimit -f $limit && exec "$prog" --batch --quiet $([ $mode = purge ] && echo --purge) \
    "$set/ADDRESS.ADR" >"$work/out" 2>"$work/err")
  got=$?
  [ "$got" -eq 2 ] || fail "$mode: exit code $got, expected 2; stderr: $(cat "$work/err")"
  line="^adrfix: $set/MXFIX\.A-.: fatal error 101 at record [0-9]+, reported in $set/MXIOERR\.OR \(Disk write error: File too large\)$"
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qE -- "$line" "$work/err" ||
    fail "$mode: stderr is not the fatal report's line: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$mode: a failed run wrote to stdout: $(cat "$work/out")"
  grep -q "^ERROR 101Disk write error" "$set/MXIOERR.OR" || fail "$mode: the log does not give error 101"
  rm "$set/MXIOERR.OR"
  extra=$(ls -A "$set" | grep -v -x -e ADDRESS.ADR -e 'ADDRESS.A[1-7]')
  [ -z "$extra" ] || fail "$mode: left: $(echo $extra)"
  for f in "$work/old/"*; do
    cmp -s "$f" "$set/$(basename "$f")" || fail "$mode: $(basename "$f") is not the old file"
  done
  echo "$mode under ulimit -f $limit: exit 2, $(cat "$work/err")"
done
echo "PASS: a write past the file-size limit is reported, the temporaries go and the old set stays"
exit 0
