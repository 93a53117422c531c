#!/usr/bin/env bash
# The program on a real terminal: tmux, an 80 x 25 window, TERM=xterm-256color.
# Waits for the first screen (the file picker of an empty directory, on the
# alternate screen, with mouse reporting on), leaves it with Esc, answers the
# "cannot open" box with Enter, and checks that the program ended with exit
# code 0 and gave the terminal back: the normal screen with what was on it
# before, mouse reporting off, the cursor visible. Then, with TERM unset, the
# program says that TERM is not set and ends with exit code 1.
#
# Usage: terminal_start.sh ADRFIX_BIN [BUILD_DIR]
set -u

prog=${1:?usage: terminal_start.sh ADRFIX_BIN [BUILD_DIR]}

. "$(dirname "$0")/tmux_lib.bash"
require_commands tmux
require_executable prog program
e2e_setup terminal

# The pane prints a mark on the normal screen, runs the program, records its
# exit code and prints a second mark; then it stays open to be looked at.
start_pane --marks "$work" 60 TERM=xterm-256color "$prog"

# The first screen: the alternate screen is on and shows the file picker.
first_screen() {
  [ "$(flag alternate_on)" = 1 ] || return 1
  pane | grep -q '\.ADR'
}
wait_for first_screen || fail "no first screen appeared"
[ "$(flag mouse_sgr_flag)" = 1 ] || fail "SGR mouse reporting is not on while the program runs"

tmx send-keys -t e2e Escape
wait_for 'pane | grep -q "Check if Any Files Are Missing"' ||
  fail "Esc in the picker did not give the cannot-open box"
tmx send-keys -t e2e Enter
expect_exit_zero "the program" "Esc and Enter"
expect_terminal_restored

# Without TERM the program says so and ends with 1 before drawing anything.
use_server no-term
start_pane "$work" 60 env -u TERM "$prog"
wait_for '[ -s "$work/exit.txt" ]' || fail "the program did not end without TERM"
[ "$(cat "$work/exit.txt")" = "EXIT=1" ] || fail "without TERM the program ended with $(cat "$work/exit.txt")"
pane | grep -qF "adrfix: TERM is not set: a full-screen terminal is needed" ||
  fail "without TERM the message does not say that TERM is not set"

echo "PASS: picker shown, Esc and Enter ended the program with 0, terminal restored; TERM unset named"
exit 0
