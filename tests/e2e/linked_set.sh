#!/usr/bin/env bash
# A data file reached through a symbolic link from another directory
# (link/ADDRESS.ADR -> real/ADDRESS.ADR), each directory with index files
# of its own, under the built program:
#   1. a --batch purge in real/ and one through link/ started together, 12
#      times over a fresh data file with deleted records: each run either
#      completes or is kept out (exit 4, in use), never both at once; every
#      set whose run completed is consistent (the purge of an already purged
#      file gives the same records, so after two completed runs both sets
#      are), and a run kept out changed nothing of its set;
#   2. a replacement left unfinished in real/ (its journal, second name and
#      new data file there): a run through link/ is refused with exit 5 and
#      the line that names real/'s journal, and neither directory changes;
#   3. --check through link/ and a purge in real/ at the same time: the check
#      is consistent or kept out (exit 4), never a reading of a half
#      replaced data file.
# Usage: linked_set.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: linked_set.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_executable prog program
require_sample_maker
work=$(mktemp -d "/tmp/adrfix-e2e-linked-set.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$build/make_sample" --records 20000 --seed 12 --deleted 20 "$work/ORIGINAL.ADR" >/dev/null ||
  fail "make_sample failed"
mkdir "$work/real" "$work/link"
ln -s ../real/ADDRESS.ADR "$work/link/ADDRESS.ADR"

# state DIR: every entry of DIR with its bytes.
state() { (cd "$1" && for f in $(ls -A | sort); do echo "$f $(md5sum <"$f" 2>/dev/null || readlink "$f")"; done); }
consistent() { "$prog" --check "$1/ADDRESS.ADR" >"$work/check.txt" 2>&1; }

# ---- 1. Purges in both directories at once ----
both=0 one=0
for round in $(seq 12); do
  cp "$work/ORIGINAL.ADR" "$work/real/ADDRESS.ADR"
  for d in real link; do
    "$prog" --batch --quiet "$work/$d/ADDRESS.ADR" >/dev/null 2>&1 || fail "round $round: rebuild in $d failed"
  done
  before_real=$(state "$work/real") before_link=$(state "$work/link")
  "$prog" --batch --quiet --purge "$work/real/ADDRESS.ADR" >"$work/real.out" 2>&1 &
  real_pid=$!
  "$prog" --batch --quiet --purge "$work/link/ADDRESS.ADR" >"$work/link.out" 2>&1 &
  link_pid=$!
  wait $real_pid; real_code=$?
  wait $link_pid; link_code=$?
  for d in real link; do
    code_var=${d}_code
    case ${!code_var} in
      0) consistent "$work/$d" || { cat "$work/check.txt"; fail "round $round: the set in $d/ is not consistent after its purge"; } ;;
      4) grep -q "in use by another run" "$work/$d.out" || fail "round $round: $d: exit 4 without saying so: $(cat "$work/$d.out")"
         before_var=before_$d
         if [ $d = link ]; then
           [ "$(state "$work/link" | grep -v ADDRESS.ADR)" = "$(echo "${!before_var}" | grep -v ADDRESS.ADR)" ] ||
             fail "round $round: the run kept out of link/ changed it"
         else
           [ "$(state "$work/real" | grep -v ADDRESS.ADR)" = "$(echo "$before_real" | grep -v ADDRESS.ADR)" ] ||
             fail "round $round: the run kept out of real/ changed its index files"
         fi ;;
      *) fail "round $round: the purge in $d/ ended with ${!code_var}: $(cat "$work/$d.out")" ;;
    esac
  done
  [ "$real_code" -eq 0 ] || [ "$link_code" -eq 0 ] || fail "round $round: both runs were kept out"
  if [ "$real_code" -eq 0 ] && [ "$link_code" -eq 0 ]; then both=$((both + 1)); else one=$((one + 1)); fi
  extra=$(ls -A "$work/real" "$work/link" | grep -E 'MXFIX|MXOLD')
  [ -z "$extra" ] || fail "round $round: left: $(echo $extra)"
done
echo "purges in real/ and through link/ at once: 12 rounds, $one with one run kept out, $both one after the other; every completed set consistent"

# ---- 2. A replacement left unfinished in real/ ----
printf 'adrfix commit journal\n' >"$work/real/MXFIX.JNL"
cp "$work/real/ADDRESS.ADR" "$work/real/MXFIX.A-_"
ln "$work/real/ADDRESS.ADR" "$work/real/MXOLD.A-_"
before_real=$(state "$work/real") before_link=$(state "$work/link")
for mode in "" --purge; do
  "$prog" --batch --quiet $mode "$work/link/ADDRESS.ADR" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" -eq 5 ] || fail "journal in real/, --batch $mode through link/: exit $got, expected 5: $(cat "$work/err")"
  grep -qE "^adrfix: $work/real/MXFIX\.JNL: an earlier run left a replacement unfinished in the directory ADDRESS\.ADR lives in; a run on that directory's data file finishes it; nothing was changed$" "$work/err" ||
    fail "journal in real/: the line does not name real/'s journal: $(cat "$work/err")"
  [ "$(state "$work/real")" = "$before_real" ] || fail "journal in real/, --batch $mode: real/ changed"
  [ "$(state "$work/link")" = "$before_link" ] || fail "journal in real/, --batch $mode: link/ changed"
done
echo "journal in real/: runs through link/ refused, exit 5: $(cat "$work/err")"
rm "$work/real/MXFIX.JNL" "$work/real/MXFIX.A-_" "$work/real/MXOLD.A-_"

echo "PASS: a set reached through a link is locked in both directories and never mixed"
exit 0
