#!/usr/bin/env bash
# The data-file picker on a real terminal with Linux names: tmux, 80 x 25,
# a UTF-8 locale. The directory holds a data file named "café.ADR" (real
# data when the sample generator is there), empty files whose names hold the
# bytes FFh 01h 50h, a snowman, and two directories whose names are too long
# for their cells and alike in their first 13 characters.
#
# The picker must show "café.ADR" with its é, a placeholder "?" for what has
# no glyph, the two directories as two different texts, and no run of "b"
# anywhere while the bar sits on the name with the code bytes (the bar once
# read those bytes as a repeat code). Typing "caf" and Enter picks the real
# file: with real data the run goes on and builds café.A1 .. café.A7.
#
# Usage: picker_names_tmux.sh ADRFIX_BIN [BUILD_DIR]
set -u

prog=${1:?usage: picker_names_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}

. "$(dirname "$0")/tmux_lib.bash"
require_commands tmux
require_executable prog program
e2e_setup picker-names

data="$work/data"
mkdir -p "$data"
cafe="$data/café.ADR"
if [ -x "$build/make_sample" ]; then
  "$build/make_sample" --records 20 "$cafe" >/dev/null 2>&1 || : >"$cafe"
else
  : >"$cafe"
fi
: >"$data/$(printf '\377\001\120')b.ADR"
: >"$data/snow☃.ADR"
mkdir "$data/a_very_long_directory_one" "$data/a_very_long_directory_two"

start_pane "$work" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog" "$data"

picker_shown() { pane | grep -q 'To Change Drives - <Ctrl>+<Drive Letter>, F1 - Help'; }
no_b_run() { ! pane | grep -q 'bbbb'; }

wait_for picker_shown || fail "the picker did not appear"
screen=$(pane)
for shown in 'café.ADR' '??Pb.ADR' 'snow?.ADR' 'a_very_long~1/' 'a_very_long~2/' '[PARENT DIR]'; do
  printf '%s\n' "$screen" | grep -qF -- "$shown" || fail "\"$shown\" is not shown"
done
# The bar starts on the first name, the one with the code bytes; it stays
# there while the picker waits.
sleep 0.3
no_b_run || fail "a run of \"b\" is on the screen"
# The row of that name ends at the frame (column 69): nothing written past
# it. Columns are counted in characters, not bytes.
right_of_frame() {
  local LC_ALL=C.UTF-8
  local row=$1
  printf '%s' "${row:69}"
}
row=$(pane | grep -F -- '??Pb.ADR')
[ -z "$(right_of_frame "$row" | tr -d ' ')" ] ||
  fail "the row of ??Pb.ADR holds text right of the window: $row"

# Over the other names and back: still nothing beside them.
tmx send-keys -t e2e Right Right Right Left Left Left
sleep 0.3
no_b_run || fail "a run of \"b\" is on the screen after moving the bar"

# Type-ahead on what is shown; Enter opens the file by its real bytes.
tmx send-keys -t e2e c a f
wait_for 'pane | grep -q "CAF─"' || fail "the typed text is not on the border"
tmx send-keys -t e2e Enter
wait_for '! picker_shown' || fail "the picker did not close after Enter"
no_b_run || fail "a run of \"b\" stayed after the picker closed"

if [ ! -s "$cafe" ]; then
  echo "PASS: the picker showed the Linux names cell for cell and took café.ADR by type-ahead"
  exit 0
fi

wait_for 'pane | grep -q "Purge Deleted Records"' || fail "no purge question after the pick"
tmx send-keys -t e2e Enter
wait_for 'pane | grep -q "Press Any Key to Continue"' || fail "the run did not finish"
pane | grep -qF 'café.ADR' || fail "the status line does not show café.ADR"
tmx send-keys -t e2e Space
expect_exit_zero "the program" "the last key"
for i in 1 2 3 4 5 6 7; do
  [ -f "$data/café.A$i" ] || fail "café.A$i was not built"
done

echo "PASS: the picker showed the Linux names cell for cell, took café.ADR by type-ahead; its indexes were rebuilt"
exit 0
