#!/usr/bin/env bash
# The interactive program on a real full disk (a small tmpfs of the check's
# own), on a real terminal (tmux, 80 x 25):
#   1. a rebuild with half the space its new files need: the fatal report
#      (code 101, "Disk write error") on screen rows 1 to 3 until a key,
#      then exit code 2 (a fatal engine error);
#      the log MXIOERR.OR in the current directory, which is on another
#      disk, names the temporary file that could not be written;
#   2. a rebuild with exactly the space of its new files: the commit journal
#      cannot be written, the box says so whole (the system's reason and
#      that the old files are unchanged), and the program ends with the DOS
#      code through the run-time error exit;
#   3. a purge with half the space its new files need: refused before
#      anything is written, with the box of a temporary file that cannot be
#      made, exit code 1, and after the program the line that gives the room
#      needed and the room there.
# After each: the terminal is back to normal, the set is the old one byte
# for byte, nothing else is left beside it, and the space is free again.
#
# Needs root (mount); skipped otherwise.
# Usage: full_disk_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: full_disk_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
. "$here/mount_lib.bash"
require_commands tmux cmp
require_executable prog program
require_sample_maker
mount_setup full-disk-tmux

# The pane's rows joined into one line, the frame's bars dropped, so that a
# text wrapped over rows can be looked for whole.
joined() { pane | sed -e 's/^[│ ]*//' -e 's/[│ ]*$//' | tr '\n' ' '; }

old_set_and_needs "$prog" "$build"

# run_on_full_disk NAME CWD FREE ANSWER: the program started in CWD on the
# set of a disk with FREE blocks free, the file picked, "Purge Deleted
# Records" answered ANSWER (y or n).
run_on_full_disk() {
  full_disk "$work/$1" "$3"
  use_server "$1"
  start_pane --marks "$2" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog" "$work/$1/set"
  wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' || fail "$1: the file picker did not appear"
  tmx send-keys -t e2e Enter
  wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' ||
    fail "$1: the purge question did not appear"
  tmx send-keys -t e2e "$4"
  sleep 0.1
  tmx send-keys -t e2e Enter
}

expect_exit() {   # expect_exit NAME CODE
  wait_for '[ -s "$work/exit.txt" ]' 20 || fail "$1: the program did not end"
  [ "$(cat "$work/exit.txt")" = "EXIT=$2" ] || fail "$1: the program ended with $(cat "$work/exit.txt"), expected EXIT=$2"
}

expect_clean_disk() {   # expect_clean_disk NAME FREE
  expect_set "$work/$1/set" "$work/old" "$1"
  [ "$(free_pages "$work/$1")" -eq "$2" ] ||
    fail "$1: $(free_pages "$work/$1") blocks free afterwards, $2 before"
  tmx kill-server >/dev/null 2>&1
  # The pane's shell may hold its directory there until it has gone.
  local disk="$work/$1"
  wait_for 'umount "$disk" 2>/dev/null' 5 || fail "cannot unmount $disk"
}

# ---- 1. The disk fills during the pass ----
mkdir "$work/cwd"
free=$((need_rebuild / 2))
run_on_full_disk pass "$work/cwd" "$free" n
wait_for 'on_screen "Database I/O Fatal Error generated at   : 101" || [ -s "$work/exit.txt" ]' 20 ||
  fail "pass: no fatal report"
pane | sed -n 2p | grep -qx "Disk write error *" || fail "pass: row 2 is not \"Disk write error\""
pane | sed -n 3p | grep -q "^Press Any Key to Continue" || fail "pass: row 3 does not ask for a key"
[ -s "$work/exit.txt" ] && fail "pass: the program ended without waiting for a key"
tmx send-keys -t e2e Space
expect_exit pass 2
expect_terminal_restored
grep -q "^ERROR 101Disk write error" "$work/cwd/MXIOERR.OR" || fail "pass: the log does not give error 101"
grep -qF "File : $work/pass/set/MXFIX.A-" "$work/cwd/MXIOERR.OR" || fail "pass: the log does not name the temporary file"
expect_clean_disk pass "$free"
echo "pass: fatal report 101 on screen, exit 2, log in the current directory, old set whole, $free blocks free again"

# ---- 2. The disk fills at the commit journal ----
free=$need_rebuild
run_on_full_disk journal "$work/journal/set" "$free" n
wait_for 'on_screen "ERROR" && joined | grep -q "the old files are unchanged" || [ -s "$work/exit.txt" ]' 20 ||
  fail "journal: no box saying that the old files are unchanged"
joined | grep -qF "$work/journal/set/MXFIX.JNL: cannot write the commit journal; the old files are unchanged (No space left on device)" ||
  fail "journal: the box does not give the whole text"
tmx send-keys -t e2e Space   # ends the box's wait early
expect_exit journal 101
expect_terminal_restored
pane | grep -q "^Runtime error 101" || fail "journal: no run-time error line after the program"
expect_clean_disk journal "$free"
echo "journal: the box names the journal and the reason, exit 101, old set whole, $free blocks free again"

# ---- 3. A purge without room for its new files ----
free=$((need_purge / 2))
run_on_full_disk room "$work/cwd" "$free" y
wait_for 'on_screen "Cannot Create Temporary File MXFIX.A-_" || [ -s "$work/exit.txt" ]' 20 ||
  fail "room: no box saying that the temporary file cannot be made"
tmx send-keys -t e2e Space
expect_exit room 1
expect_terminal_restored
pane | tr -d '\n' | grep -qE "adrfix: $work/room/set/ADDRESS\.ADR: not enough disk space for the new files \(need [0-9]+ MB, have [0-9]+ MB\)" ||
  fail "room: no line after the program with the room needed and the room there"
expect_clean_disk room "$free"
echo "room: the box, exit 1, the line with the room after the program, old set whole, nothing written"

echo "PASS: a full disk under the interactive program leaves the old set whole and the terminal restored"
exit 0
