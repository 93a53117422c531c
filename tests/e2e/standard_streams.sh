#!/usr/bin/env bash
# The built program started with standard input, output or error closed:
# each closed one is opened onto /dev/null before any file is opened, so no
# output lands in a data or index file. A rebuild without purge leaves the
# data file byte for byte as it was; --check then finds the indexes sound.
#
# Usage: standard_streams.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: standard_streams.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.bash"
require_executable prog program
require_sample_maker
work=$(mktemp -d /tmp/adrfix-e2e-streams.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$build/make_sample" --records 2000 --seed 4 --damage "$work/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
cp "$work/ADDRESS.ADR" "$work/original.ADR"

# Each case: a name and the redirections that close streams.
cases=("error closed|</dev/null >/dev/null 2>&-" "output closed|</dev/null >&- 2>/dev/null"
       "input closed|<&- >/dev/null 2>&1"
       "all three closed|<&- >&- 2>&-")
for c in "${cases[@]}"; do
  name=${c%%|*} redirect=${c#*|}
  rm -f "$work"/ADDRESS.A[1-7]
  eval "\"\$prog\" --batch \"\$work/ADDRESS.ADR\" $redirect"
  rc=$?
  [ "$rc" = 0 ] || fail "--batch with standard $name ended with $rc"
  cmp -s "$work/ADDRESS.ADR" "$work/original.ADR" || fail "--batch with standard $name changed the data file"
  eval "\"\$prog\" --check \"\$work/ADDRESS.ADR\" $redirect"
  rc=$?
  [ "$rc" = 0 ] || fail "--check with standard $name ended with $rc"
  "$prog" --check "$work/ADDRESS.ADR" >"$work/check.txt" 2>&1 ||
    fail "the indexes built with standard $name do not check out: $(cat "$work/check.txt")"
  ls "$work" | grep -q MXFIX && fail "temporary files left with standard $name"
done

# While a run on a larger file works, each closed stream is /dev/null (not a
# file the program opened: the data file, the directory, a signal descriptor).
mkdir "$work/big"
"$build/make_sample" --records 300000 --seed 4 "$work/big/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
for mode in --batch --check; do
  for c in "${cases[@]}"; do
    name=${c%%|*} redirect=${c#*|}
    eval "\"\$prog\" $mode \"\$work/big/ADDRESS.ADR\" $redirect &"
    pid=$!
    links=
    for ((i = 0; i < 200; i++)); do
      # Sampled once the program holds a file of the set: before that the
      # dynamic loader may briefly hold a library at the lowest free number.
      if [ -e "/proc/$pid/fd/2" ] &&
        find "/proc/$pid/fd" -mindepth 1 -lname "$work/big*" 2>/dev/null | grep -q .; then
        links="$(readlink /proc/$pid/fd/0) $(readlink /proc/$pid/fd/1) $(readlink /proc/$pid/fd/2)"
        break
      fi
      sleep 0.005
    done
    wait $pid
    rc=$?
    [ -n "$links" ] || fail "$mode with standard $name ended before it could be looked at"
    for link in $links; do
      case $link in /dev/null) ;; *) fail "$mode with standard $name: a standard stream is $link" ;; esac
    done
    [ "$rc" = 0 ] || fail "$mode on the larger file with standard $name ended with $rc"
  done
done

"$prog" --version >&- 2>/dev/null || fail "--version with standard output closed failed"
# The screen needs a terminal: refused, and the data file is left alone.
(cd "$work" && "$prog" <&- >/dev/null 2>"$work/err.txt")
rc=$?
[ "$rc" = 1 ] || fail "the interactive program without a terminal ended with $rc, expected 1"
grep -q terminal "$work/err.txt" || fail "no message about the terminal: $(cat "$work/err.txt")"
cmp -s "$work/ADDRESS.ADR" "$work/original.ADR" || fail "the interactive start changed the data file"

echo "PASS: closed standard streams go to /dev/null in every mode"
exit 0
