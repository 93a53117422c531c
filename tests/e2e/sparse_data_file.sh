#!/usr/bin/env bash
# Data files whose length cannot be real, under the built program's
# --batch, --batch --purge and --check: a sample stretched with a hole to
# 1 TiB (more records than record numbers reach), and one stretched to a
# hundred times its records (a sparse file whose status record counts far
# fewer). Each run ends at once (well inside 20 s, nothing read through)
# with exit 1 and the one line that says why; nothing is written: the
# directory holds the data file alone, with the same length and blocks.
# The interactive program, the 1 TiB file picked in tmux: the box of files
# that cannot be opened, exit 1, and after the program the same line.
# A data file that merely holds a few records more than its status record
# counts (a run that ended before its status write) is worked on as ever.
# Usage: sparse_data_file.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: sparse_data_file.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands timeout truncate tmux
require_executable prog program
require_sample_maker
e2e_setup sparse-data-file

"$build/make_sample" --records 300 --seed 7 --deleted 20 "$work/SAMPLE.ADR" >/dev/null || fail "make_sample failed"
size=$(stat -c %s "$work/SAMPLE.ADR")

for case in "1T:1 TiB:more than record numbers reach" "$((size * 100)):100 times its records:on the disk \\(a sparse file\\)"; do
  length=${case%%:*} rest=${case#*:}
  what=${rest%%:*} reason=${rest#*:}
  mkdir "$work/set"
  cp "$work/SAMPLE.ADR" "$work/set/ADDRESS.ADR"
  truncate -s "$length" "$work/set/ADDRESS.ADR" 2>/dev/null || skip "no file of $what here"
  before=$(stat -c '%s %b' "$work/set/ADDRESS.ADR")
  for mode in "--batch" "--batch --purge" "--check"; do
    timeout 20 "$prog" $mode "$work/set/ADDRESS.ADR" >"$work/out" 2>"$work/err"
    got=$?
    [ "$got" -ne 124 ] || fail "$what, $mode: still running after 20 s"
    [ "$got" -eq 1 ] || fail "$what, $mode: exit $got, expected 1: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" -eq 1 ] &&
      grep -qE "^adrfix: $work/set/ADDRESS\.ADR: its length cannot be real: [0-9]+ records by its length, .*$reason" "$work/err" ||
      fail "$what, $mode: stderr is not the one line that says why: $(cat "$work/err")"
    [ "$(ls -A "$work/set")" = ADDRESS.ADR ] || fail "$what, $mode: left: $(ls -A "$work/set" | tr '\n' ' ')"
    [ "$(stat -c '%s %b' "$work/set/ADDRESS.ADR")" = "$before" ] || fail "$what, $mode: the data file changed"
  done
  echo "$what: refused by --batch, --batch --purge and --check: $(cat "$work/err")"
  if [ "$length" = 1T ]; then
    start_pane --marks "$work/set" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog" "$work/set"
    wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' || fail "1 TiB on the screen: no file picker"
    tmx send-keys -t e2e Enter
    wait_for 'on_screen "Cannot Open or Create All Files" || [ -s "$work/exit.txt" ]' 20 ||
      fail "1 TiB on the screen: no box of files that cannot be opened"
    tmx send-keys -t e2e Space
    wait_for '[ -s "$work/exit.txt" ]' 20 || fail "1 TiB on the screen: the program did not end"
    [ "$(cat "$work/exit.txt")" = EXIT=1 ] || fail "1 TiB on the screen: $(cat "$work/exit.txt"), expected EXIT=1"
    expect_terminal_restored
    pane | tr -d '\n' | grep -qF "adrfix: $work/set/ADDRESS.ADR: its length cannot be real: " ||
      fail "1 TiB on the screen: no line after the program"
    [ "$(ls -A "$work/set")" = ADDRESS.ADR ] && [ "$(stat -c '%s %b' "$work/set/ADDRESS.ADR")" = "$before" ] ||
      fail "1 TiB on the screen: the directory changed: $(ls -A "$work/set" | tr '\n' ' ')"
    tmx kill-server >/dev/null 2>&1
    echo "1 TiB on the screen: the box, exit 1, the line after the program, nothing written"
  fi
  rm -r "$work/set"
done

# A few uncounted records: the status record of the sample, a file longer by
# ten records of zeros (live, empty records) written out in full.
mkdir "$work/set"
cp "$work/SAMPLE.ADR" "$work/set/ADDRESS.ADR"
head -c $((10 * 384)) /dev/zero >>"$work/set/ADDRESS.ADR"
"$prog" --batch --quiet --purge "$work/set/ADDRESS.ADR" >"$work/out" 2>&1 ||
  { cat "$work/out"; fail "ten uncounted records: the purge failed"; }
"$prog" --check "$work/set/ADDRESS.ADR" >"$work/out" 2>&1 ||
  { cat "$work/out"; fail "ten uncounted records: the set is not consistent"; }
echo "ten records more than the status record counts: purged and consistent"
echo "PASS: a data file whose length cannot be real is refused at once, nothing written"
exit 0
