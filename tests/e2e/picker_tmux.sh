#!/usr/bin/env bash
# The data-file picker on a real terminal: tmux, an 80 x 25 window. The
# program is started on a directory with two data files (ALPHA.ADR and
# BETA.ADR); the picker must list both, show the typed "B" on its bottom
# border, and close when Enter picks BETA.ADR. With real data files (the
# sample generator beside the program), the run then goes on: "N" at the
# purge question, a key at the end, and only BETA's index files exist.
#
# Usage: picker_tmux.sh ADRFIX_BIN [BUILD_DIR]
set -u

prog=${1:?usage: picker_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}

. "$(dirname "$0")/tmux_lib.bash"
require_commands tmux
require_executable prog program
e2e_setup picker

# Two data files: real ones when the sample generator is there, else empty
# files (the picker only lists names).
mkdir -p "$work/data"
for name in ALPHA BETA; do
  if [ -x "$build/make_sample" ]; then
    "$build/make_sample" --records 20 "$work/data/$name.ADR" >/dev/null 2>&1 ||
      : >"$work/data/$name.ADR"
  else
    : >"$work/data/$name.ADR"
  fi
done

start_pane "$work" 60 TERM=xterm-256color "$prog" "$work/data"

picker_shown() { pane | grep -q 'To Change Drives - <Ctrl>+<Drive Letter>, F1 - Help'; }
first_screen() { [ -n "$(pane | tr -d ' \n')" ]; }

wait_for first_screen || fail "no first screen appeared"
if ! wait_for picker_shown 3; then
  fail "the program's first screen is not the file picker"
fi

screen=$(pane)
printf '%s\n' "$screen" | grep -q 'ALPHA.ADR' || fail "ALPHA.ADR is not listed"
printf '%s\n' "$screen" | grep -q 'BETA.ADR' || fail "BETA.ADR is not listed"
printf '%s\n' "$screen" | grep -q "$work/data/" || fail "the directory line does not show $work/data/"

# Type-ahead: the typed letter appears on the bottom border.
tmx send-keys -t e2e b
wait_for 'pane | grep -q "B─"' || fail "the typed text is not shown on the border"

tmx send-keys -t e2e Enter
wait_for '! picker_shown' || fail "the picker did not close after Enter"

if [ ! -s "$work/data/BETA.ADR" ]; then
  echo "PASS: the picker listed both data files, took B by type-ahead and closed on Enter"
  exit 0
fi

wait_for 'pane | grep -q "Purge Deleted Records"' || fail "no purge question after the pick"
tmx send-keys -t e2e Enter
# The run ends with a hint that waits for a key (a key pressed earlier
# would ask whether to abort).
wait_for 'pane | grep -q "Press Any Key to Continue"' || fail "the run did not finish"
tmx send-keys -t e2e Space
expect_exit_zero "the program" "the last key"
for i in 1 2 3 4 5 6 7; do
  [ -f "$work/data/BETA.A$i" ] || fail "BETA.A$i was not built"
  [ ! -e "$work/data/ALPHA.A$i" ] || fail "ALPHA.A$i was built, but BETA.ADR was picked"
done

echo "PASS: the picker listed both data files, took BETA.ADR by type-ahead and Enter; its indexes were rebuilt"
exit 0
