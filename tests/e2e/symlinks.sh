#!/usr/bin/env bash
# Data files and data directories reached through symbolic links, purged by
# the built program:
#   1. NAME.ADR a relative link into another directory, the run started
#      elsewhere with a relative path; 2. a chain of two links; 3. the data
#      directory a link; 4. NAME.ADR a link onto another file system (a
#      tmpfs); 5. the interactive program in tmux, the link picked in the
#      file picker.
# Each time the data file is purged where it lives (the independent reader
# finds the compaction of the old one there), every link stays as it was,
# the index files are made beside the name the run was given, --check finds
# the set consistent, and nothing else is left in either directory.
#   6. a link that leads nowhere: exit 1 with the system's reason, nothing
#      made.
#
# Case 4 needs root (mount): without it the others run, and the check is
# then reported as skipped.
# Usage: symlinks.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: symlinks.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)
reader="$here/address_files.py"

. "$here/tmux_lib.bash"
. "$here/mount_lib.bash"
require_commands tmux python3
require_executable prog program
require_sample_maker
mount_setup symlinks --optional

"$build/make_sample" --records 1500 --seed 6 --deleted 20 "$work/ORIGINAL.ADR" >/dev/null ||
  fail "make_sample failed"
mkdir "$work/cwd"

# expect_purged_through LINKDIR NAME REALDIR REAL WHAT: LINKDIR/NAME reaches
# REALDIR/REAL, which is now the compaction of the original; LINKDIR holds
# the index files of the new data file; REALDIR holds REAL alone (or, when
# it is LINKDIR, REAL and the index files).
expect_purged_through() {
  local linkdir=$1 name=$2 realdir=$3 real=$4 what=$5
  [ -f "$realdir/$real" ] && [ ! -L "$realdir/$real" ] || fail "$what: $realdir/$real is no longer a plain file"
  python3 "$reader" --purged-from "$work/ORIGINAL.ADR" "$linkdir/$name" >"$work/reader.txt" ||
    { cat "$work/reader.txt"; fail "$what: the files reached through the link do not check out"; }
  "$prog" --check "$linkdir/$name" >"$work/check.txt" 2>&1 ||
    { cat "$work/check.txt"; fail "$what: --check does not find the set consistent"; }
  local extra
  extra=$(ls -A "$linkdir" | grep -v -x -e "$name" -e "${name%.ADR}.A[1-7]")
  [ -z "$extra" ] || fail "$what: left beside $name: $(echo $extra)"
  if [ "$(cd "$realdir" && pwd -P)" != "$(cd "$linkdir" && pwd -P)" ]; then
    [ "$(ls -A "$realdir")" = "$real" ] || fail "$what: left beside $real: $(ls -A "$realdir" | tr '\n' ' ')"
  fi
  echo "$what: purged where it lives, links kept, set consistent"
}

purge() {   # purge WHAT PATH: a batch purge from $work/cwd
  (cd "$work/cwd" && exec "$prog" --batch --quiet --purge "$2" >"$work/run.txt" 2>&1) ||
    { cat "$work/run.txt"; fail "$1: the purge failed"; }
}

# ---- 1. A relative link into another directory ----
mkdir -p "$work/1/a" "$work/1/b"
cp "$work/ORIGINAL.ADR" "$work/1/b/REAL.ADR"
ln -s ../b/REAL.ADR "$work/1/a/ADDRESS.ADR"
purge "relative link" ../1/a/ADDRESS.ADR
[ "$(readlink "$work/1/a/ADDRESS.ADR")" = ../b/REAL.ADR ] || fail "relative link: the link was changed"
expect_purged_through "$work/1/a" ADDRESS.ADR "$work/1/b" REAL.ADR "relative link"

# ---- 2. A chain of two links ----
mkdir -p "$work/2/a" "$work/2/c" "$work/2/b"
cp "$work/ORIGINAL.ADR" "$work/2/b/REAL.ADR"
ln -s ../b/REAL.ADR "$work/2/c/MIDDLE.ADR"
ln -s "$work/2/c/MIDDLE.ADR" "$work/2/a/ADDRESS.ADR"
purge "chain of links" "$work/2/a/ADDRESS.ADR"
[ "$(readlink "$work/2/a/ADDRESS.ADR")" = "$work/2/c/MIDDLE.ADR" ] &&
  [ "$(readlink "$work/2/c/MIDDLE.ADR")" = ../b/REAL.ADR ] || fail "chain of links: a link was changed"
[ "$(ls -A "$work/2/c")" = MIDDLE.ADR ] || fail "chain of links: left beside the middle link: $(ls -A "$work/2/c")"
expect_purged_through "$work/2/a" ADDRESS.ADR "$work/2/b" REAL.ADR "chain of links"

# ---- 3. The data directory a link ----
mkdir -p "$work/3/real" "$work/3/a"
cp "$work/ORIGINAL.ADR" "$work/3/real/ADDRESS.ADR"
ln -s ../real "$work/3/a/set"
purge "linked directory" "$work/3/a/set/ADDRESS.ADR"
[ -L "$work/3/a/set" ] && [ "$(readlink "$work/3/a/set")" = ../real ] || fail "linked directory: the link was changed"
[ "$(ls -A "$work/3/a")" = set ] || fail "linked directory: left beside the link: $(ls -A "$work/3/a")"
expect_purged_through "$work/3/a/set" ADDRESS.ADR "$work/3/real" ADDRESS.ADR "linked directory"

# ---- 4. A link onto another file system ----
if [ "$can_mount" -eq 1 ]; then
  mkdir -p "$work/4/a"
  mount_tmpfs "$work/4/other" 16m
  cp "$work/ORIGINAL.ADR" "$work/4/other/REAL.ADR"
  ln -s "$work/4/other/REAL.ADR" "$work/4/a/ADDRESS.ADR"
  purge "link onto another file system" "$work/4/a/ADDRESS.ADR"
  [ "$(readlink "$work/4/a/ADDRESS.ADR")" = "$work/4/other/REAL.ADR" ] ||
    fail "link onto another file system: the link was changed"
  expect_purged_through "$work/4/a" ADDRESS.ADR "$work/4/other" REAL.ADR "link onto another file system"
else
  echo "link onto another file system: not run ($mount_refused)"
fi

# ---- 5. The interactive program picks the link ----
mkdir -p "$work/5/a" "$work/5/b"
cp "$work/ORIGINAL.ADR" "$work/5/b/REAL.ADR"
ln -s ../b/REAL.ADR "$work/5/a/ADDRESS.ADR"
start_pane "$work/5/a" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' || fail "interactive: the file picker does not show the link"
tmx send-keys -t e2e Enter
wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' || fail "interactive: no purge question"
tmx send-keys -t e2e y
sleep 0.1
tmx send-keys -t e2e Enter
wait_for 'on_screen "Process Completed - Press Any Key to Continue" || [ -s "$work/exit.txt" ]' 30 ||
  fail "interactive: the run did not complete"
tmx send-keys -t e2e Space
expect_exit_zero "interactive" "the final key"
[ "$(readlink "$work/5/a/ADDRESS.ADR")" = ../b/REAL.ADR ] || fail "interactive: the link was changed"
expect_purged_through "$work/5/a" ADDRESS.ADR "$work/5/b" REAL.ADR "interactive, picked link"

# ---- 6. A link that leads nowhere ----
mkdir -p "$work/6"
ln -s MISSING.ADR "$work/6/ADDRESS.ADR"
(cd "$work/cwd" && exec "$prog" --batch --purge "$work/6/ADDRESS.ADR" >"$work/run.txt" 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "dangling link: exit $code, expected 1: $(cat "$work/run.txt")"
grep -qx "adrfix: $work/6/ADDRESS.ADR: cannot open the data file (No such file or directory)" "$work/run.txt" ||
  fail "dangling link: the message is: $(cat "$work/run.txt")"
[ "$(ls -A "$work/6")" = ADDRESS.ADR ] && [ "$(readlink "$work/6/ADDRESS.ADR")" = MISSING.ADR ] ||
  fail "dangling link: the directory now holds: $(ls -A "$work/6")"
echo "dangling link: exit 1, $(cat "$work/run.txt")"

if [ "$can_mount" -eq 0 ]; then
  skip "the link onto another file system was not run; the other cases passed"
fi
echo "PASS: linked data files and directories are purged where they live, the links stay"
exit 0
