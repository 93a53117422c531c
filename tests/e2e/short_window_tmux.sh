#!/usr/bin/env bash
# The program on a terminal one row short of its 80 x 25 screen, and on one
# too small for it (tmux, TERM=xterm-256color, UTF-8):
#   1. At 80 x 24 every screen a run shows keeps all its text, and none
#      shows the size notice: the picker, its help, the screen saver (the
#      time of day is moved ahead by a preloaded shim), the purge question,
#      the passes, the abort question, the completion with the summary; in
#      other runs the box after an abort and the cannot-open box.
#   2. At 79 x 24 the notice says what size is needed and how to get out;
#      Enter, y, Enter typed behind it reach nothing (widened to 80 x 24 the
#      picker is still there, the files keep their bytes); q, Esc and Ctrl+C
#      there each end the program with exit code 0.
#   3. Made too small during a run, the notice's way out ends the run as an
#      abort does: at the purge question and during a pass of a large file
#      the program ends with 0 and leaves neither temporary nor new files.
#
# Usage: short_window_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample and the shim)
set -u

prog=${1:?usage: short_window_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands tmux
require_executable prog program
require_sample_maker
shim="$(cd "$build" && pwd)/libadrfix_clock_ahead.so"
[ -f "$shim" ] || { echo "FAIL: no clock shim at $shim"; exit 1; }
# The shim comes after the sanitizer runtime in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0
e2e_setup short-window

notice="The window is too small"

# shows WHAT TEXT...: waits until every TEXT is on the screen at once, and
# fails when the size notice is there instead.
shows() {
  local what=$1 text
  shift
  local all=""
  for text in "$@"; do all="$all && on_screen $(printf '%q' "$text")"; done
  wait_for "true $all || on_screen '$notice' || [ -s '$work/exit.txt' ]" 30 || fail "$what did not show"
  on_screen "$notice" && fail "$what showed the size notice at $(flag window_width) x $(flag window_height)"
  eval "true $all" || fail "$what did not show whole"
}

picker=("ADDRESS.ADR" "To Change Drives - <Ctrl>+<Drive Letter>, F1 - Help")

# ---- 1. 80 x 24: every screen keeps its text ----
pane_cols=80 pane_rows=24
data="$work/data"
mkdir -p "$data"
"$build/make_sample" --records 300000 --seed 3 "$data/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
ahead="$work/ahead"
echo 0 >"$ahead"

use_server screens
start_pane "$data" 60 env LD_PRELOAD="$shim" ADRFIX_CLOCK_AHEAD_FILE="$ahead" LC_ALL=C.UTF-8 \
  TERM=xterm-256color "$prog"
shows "the picker" "${picker[@]}"
tmx send-keys -t e2e F1
shows "the picker's help" "Select Data Files" "To select a datafile, you should select the drive/directory" \
  "Press ESC to remove this help window from the screen"
tmx send-keys -t e2e Escape
shows "the picker after its help" "${picker[@]}"
# The saver's 150 seconds of idle time pass, once the idle clock has
# restarted after the last key.
sleep 1
echo 200 >"$ahead"
shows "the screen saver" "Screen Save Activated" "Press Any Key to Continue"
tmx send-keys -t e2e Down
shows "the picker after the saver" "${picker[@]}"
tmx send-keys -t e2e Up Enter
shows "the purge question" "Fix Module for Address" "Purge Deleted Records : N"
tmx send-keys -t e2e y
sleep 0.1
tmx send-keys -t e2e Enter
shows "the pass" "Data File    Processed        Status" "Press any key to abort ..." "ADDRESS.ADR"
tmx send-keys -t e2e x
shows "the abort question" "Press F10 to Continue or ESC to Abort" \
  "# WARNING #   Only COMPLETED files have been fixed !!!   # WARNING #"
tmx send-keys -t e2e F10
shows "the completion" "Process Completed - Press Any Key to Continue" "Copied " "Purged " "duplicates."
tmx send-keys -t e2e Space
expect_exit_zero "the purge run" "the final key"

use_server abort
start_pane "$data" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
shows "the picker" "${picker[@]}"
tmx send-keys -t e2e Enter
shows "the purge question" "Purge Deleted Records : N"
tmx send-keys -t e2e Enter
shows "the pass" "Press any key to abort ..."
tmx send-keys -t e2e x
shows "the abort question" "Press F10 to Continue or ESC to Abort"
tmx send-keys -t e2e Escape
shows "the box after the abort" "*** Closing Files - Please Wait ***"
expect_exit_zero "the aborted run" "Esc at the abort question"

use_server cannot-open
start_pane "$data" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
shows "the picker" "${picker[@]}"
tmx send-keys -t e2e Escape
shows "the cannot-open box" "* ERROR - Cannot Open" \
  "* Check if Any Files Are Missing and That The Disk Is not Full *"
tmx send-keys -t e2e Enter
expect_exit_zero "the run left in the picker" "Enter at the box"

# ---- 2. 79 x 24: no key reaches the run; q, Esc and Ctrl+C end it ----
pane_cols=79 pane_rows=24
small="$work/small"
mkdir -p "$small"
"$build/make_sample" --records 300 --seed 4 "$small/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
listing() { (cd "$small" && ls -A && cksum -- *); }
before=$(listing)

use_server typed
start_pane "$small" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
wait_for "on_screen '80 x 24 is needed, it has 79 x 24' && on_screen 'Esc or q ends the program.'" ||
  fail "the size notice did not show at 79 x 24"
tmx send-keys -t e2e Enter
sleep 0.2
tmx send-keys -t e2e y
sleep 0.2
tmx send-keys -t e2e Enter
sleep 1
[ "$(listing)" = "$before" ] || fail "keys typed behind the notice changed the files"
resize_pane 80 24
shows "the picker once the window is wide enough" "${picker[@]}"
sleep 0.5
on_screen "Purge Deleted Records" && fail "keys typed behind the notice reached the picker"
resize_pane 79 24
wait_for "on_screen '$notice'" || fail "the notice did not come back at 79 x 24"
tmx send-keys -t e2e q
expect_exit_zero "the program" "q at the notice"
[ "$(listing)" = "$before" ] || fail "the files changed"

for way_out in Escape C-c; do
  use_server "$way_out"
  start_pane "$small" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
  wait_for "on_screen '$notice'" || fail "the size notice did not show"
  tmx send-keys -t e2e "$way_out"
  expect_exit_zero "the program" "$way_out at the notice"
done
[ "$(listing)" = "$before" ] || fail "the files changed"

# ---- 3. The way out during a run ----
pane_cols=80 pane_rows=25
large="$work/large"
mkdir -p "$large"
"$build/make_sample" --records 1000000 --seed 5 "$large/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
large_before=$(cd "$large" && ls -A && cksum -- *)
for moment in question pass; do
  use_server "run-$moment"
  start_pane "$large" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
  shows "the picker" "ADDRESS.ADR" "F1 - Help"
  tmx send-keys -t e2e Enter
  shows "the purge question" "Purge Deleted Records : N"
  if [ "$moment" = pass ]; then
    tmx send-keys -t e2e Enter
    shows "the pass" "Press any key to abort ..."
  fi
  resize_pane 79 24
  wait_for "on_screen '$notice'" || fail "the notice did not show at the $moment"
  tmx send-keys -t e2e q
  expect_exit_zero "the program" "q at the notice over the $moment"
  [ "$(cd "$large" && ls -A && cksum -- *)" = "$large_before" ] ||
    fail "q at the notice over the $moment left files behind: $(ls -A "$large" | tr '\n' ' ')"
done

echo "PASS: at 80 x 24 every screen shows whole; at 79 x 24 keys are swallowed and q, Esc, Ctrl+C end the program with 0, also during a run"
exit 0
