#!/usr/bin/env bash
# Every way out by a signal from outside, on a real terminal (tmux, 80 x 25):
#   1. SIGINT, SIGTERM, SIGHUP or SIGQUIT while the file picker is open: the
#      program ends with 128 + the signal and gives the terminal back (normal
#      screen, mouse reporting off, cursor visible);
#   2. SIGTERM at the purge question, when the new files exist under their
#      temporary names: they are deleted, the old files are as they were;
#   3. SIGTERM while the abort question of a pass is open, and 4. SIGHUP (a
#      closed ssh session) in the middle of a purge pass: the pass stops as
#      with Esc at the abort question, no temporary file is left, the old
#      files are as they were.
#
# Usage: signals_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: signals_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands tmux cmp
require_executable prog program
require_sample_maker
e2e_setup signals

# The program's pid: the child of the pane's shell.
program_pid() { ps -o pid= --ppid "$(flag pane_pid)" 2>/dev/null | head -1 | tr -d ' '; }
signal_number() { kill -l "$1"; }

# fresh DIR SOURCE: DIR holds a copy of SOURCE's files.
fresh() { rm -rf "$1" && mkdir "$1" && cp "$2"/ADDRESS.* "$1/"; }
expect_exit() {
  wait_for '[ -s "$work/exit.txt" ]' 20 || fail "the program did not end after $2"
  [ "$(cat "$work/exit.txt")" = "EXIT=$1" ] || fail "the program ended with $(cat "$work/exit.txt") after $2, expected EXIT=$1"
}
expect_old_files() {
  local f
  ls "$1" | grep -q MXFIX && fail "temporary files left after $2: $(ls "$1" | grep MXFIX | tr '\n' ' ')"
  for f in "$3"/ADDRESS.*; do
    cmp -s "$f" "$1/$(basename "$f")" || fail "$(basename "$f") changed after $2"
  done
}
start_run() {   # start_run NAME DIR: picker up, Enter on the file
  use_server "$1"
  start_pane --marks "$2" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
  wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' || fail "the file picker did not appear"
}

mkdir "$work/small" "$work/big"
"$build/make_sample" --records 500 --seed 2 --damage "$work/small/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
"$build/make_sample" --records 600000 --seed 2 --deleted 20 "$work/big/ADDRESS.ADR" >/dev/null || fail "make_sample failed"

# ---- 1. At the file picker ----
for sig in INT TERM HUP QUIT; do
  fresh "$work/run" "$work/small"
  start_run "picker-$sig" "$work/run"
  kill -s "$sig" "$(program_pid)"
  expect_exit $((128 + $(signal_number "$sig"))) "SIG$sig at the file picker"
  expect_terminal_restored
  tmx kill-server >/dev/null 2>&1
done
echo "picker: INT, TERM, HUP and QUIT end the program with 128 + the signal, terminal restored"

# ---- 2. At the purge question ----
fresh "$work/run" "$work/small"
start_run purge-question "$work/run"
tmx send-keys -t e2e Enter
wait_for 'on_screen "Purge Deleted Records"' || fail "the purge question did not appear"
ls "$work/run" | grep -q MXFIX || fail "no temporary files exist at the purge question"
kill -s TERM "$(program_pid)"
expect_exit 143 "SIGTERM at the purge question"
expect_terminal_restored
expect_old_files "$work/run" "SIGTERM at the purge question" "$work/small"
tmx kill-server >/dev/null 2>&1
echo "purge question: SIGTERM ends with 143, temporary files deleted"

# A purge pass over the big file, signalled once the counter shows.
start_pass() {
  fresh "$work/run" "$work/big"
  start_run "$1" "$work/run"
  tmx send-keys -t e2e Enter
  wait_for 'on_screen "Purge Deleted Records"' 30 || fail "the purge question did not appear"
  tmx send-keys -t e2e y
  sleep 0.1
  tmx send-keys -t e2e Enter
  wait_for 'pane | grep -q "^│ADDRESS\.ADR *[0-9]"' 30 || fail "no counter showed"
}

# ---- 3. While the abort question is open ----
start_pass abort-question
tmx send-keys -t e2e x
wait_for 'on_screen "Press F10 to Continue or ESC to Abort"' 10 || fail "the abort question did not show"
kill -s TERM "$(program_pid)"
expect_exit 143 "SIGTERM at the abort question"
expect_terminal_restored
expect_old_files "$work/run" "SIGTERM at the abort question" "$work/big"
tmx kill-server >/dev/null 2>&1
echo "abort question: SIGTERM aborts the pass, temporary files deleted"

# ---- 4. A hang-up during the purge ----
start_pass hangup
kill -s HUP "$(program_pid)"
expect_exit 129 "SIGHUP during the purge"
expect_old_files "$work/run" "SIGHUP during the purge" "$work/big"
tmx kill-server >/dev/null 2>&1
echo "hang-up: the purge stops, temporary files deleted"

echo "PASS: every signal ends the program cleanly"
exit 0
