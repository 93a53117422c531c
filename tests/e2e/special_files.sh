#!/usr/bin/env bash
# A data file name that leads to no regular file, under the built program's
# --batch and --check: a real named pipe, a link to /dev/zero and a link to
# the pipe. Each run ends at once (no wait for a writer) with exit 1 and one
# line on stderr that says what the name is; nothing is written to stdout,
# and nothing is made beside it or in the current directory (no temporary
# file, no MXIOERR.OR).
# Usage: special_files.sh ADRFIX_BIN
set -u

prog=${1:?usage: special_files.sh ADRFIX_BIN}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands mkfifo timeout
require_executable prog program
work=$(mktemp -d "/tmp/adrfix-e2e-special-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/set" "$work/cwd"
mkfifo "$work/set/PIPE.ADR"
ln -s /dev/zero "$work/set/ZERO.ADR"
ln -s "$work/set/PIPE.ADR" "$work/set/LINK.ADR"
before=$(ls -A "$work/set" | tr '\n' ' ')

for case in "PIPE.ADR:a named pipe (FIFO)" "ZERO.ADR:a character device" "LINK.ADR:a named pipe (FIFO)"; do
  name=${case%%:*} kind=${case#*:}
  for mode in "--batch" "--batch --purge" "--check"; do
    (cd "$work/cwd" && exec timeout 10 "$prog" $mode "$work/set/$name" >"$work/out" 2>"$work/err")
    got=$?
    [ "$got" -ne 124 ] || fail "$name $mode: still running after 10 s"
    [ "$got" -eq 1 ] || fail "$name $mode: exit code $got, expected 1; stderr: $(cat "$work/err")"
    line="adrfix: $work/set/$name: is $kind, not a regular file"
    [ "$(cat "$work/err")" = "$line" ] || fail "$name $mode: stderr is not \"$line\": $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$name $mode: wrote to stdout: $(cat "$work/out")"
    [ "$(ls -A "$work/set" | tr '\n' ' ')" = "$before" ] ||
      fail "$name $mode: the directory holds $(ls -A "$work/set" | tr '\n' ' ')"
    [ -z "$(ls -A "$work/cwd")" ] || fail "$name $mode: left in the current directory: $(ls -A "$work/cwd")"
  done
  echo "$name: refused by --batch, --batch --purge and --check: \"$line\""
done
echo "PASS: a pipe or a device under the data file's name is refused at once, nothing made"
exit 0
