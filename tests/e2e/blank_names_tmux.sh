#!/usr/bin/env bash
# Names that begin with a blank are names of their own: a directory holds
# " LEAD.ADR" and "LEAD.ADR", two different data files.
#   1. On a real terminal (tmux, 80 x 25) the picker lists " LEAD.ADR"
#      first; Enter on it and a rebuild build " LEAD.A1" .. " LEAD.A7",
#      which --check " LEAD.ADR" finds consistent; "LEAD.ADR" gets no index
#      files, and neither data file changes.
#   2. --batch on " LEAD.ADR" does the same.
#
# Usage: blank_names_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: blank_names_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}

. "$(dirname "$0")/tmux_lib.bash"
require_commands tmux
require_executable prog program
require_sample_maker
e2e_setup blank-names

data="$work/data"
mkdir -p "$data"
"$build/make_sample" --records 20 --seed 1 "$data/ LEAD.ADR" >/dev/null || fail "make_sample failed"
"$build/make_sample" --records 30 --seed 2 "$data/LEAD.ADR" >/dev/null || fail "make_sample failed"
sums() { (cd "$data" && cksum -- " LEAD.ADR" "LEAD.ADR"); }
before=$(sums)

# expect_own_set HOW: " LEAD.A1" .. " LEAD.A7" are there and consistent,
# "LEAD.ADR" has none, and neither data file changed.
expect_own_set() {
  local i
  for i in 1 2 3 4 5 6 7; do
    [ -f "$data/ LEAD.A$i" ] || fail "$1 did not build \" LEAD.A$i\""
    [ -e "$data/LEAD.A$i" ] && fail "$1 built LEAD.A$i, the index of another data file"
  done
  "$prog" --check "$data/ LEAD.ADR" >"$work/check.txt" 2>&1 ||
    fail "--check \" LEAD.ADR\" after $1: $(cat "$work/check.txt")"
  [ "$(sums)" = "$before" ] || fail "$1 changed a data file"
}

# ---- 1. The picker ----
start_pane "$data" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
wait_for 'on_screen "F1 - Help"' || fail "the picker did not appear"
pane | grep -q '^ *│  LEAD\.ADR  *LEAD\.ADR' || fail "the picker does not list \" LEAD.ADR\" before LEAD.ADR"
tmx send-keys -t e2e Enter
wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' 20 ||
  fail "no purge question after Enter on \" LEAD.ADR\""
[ -s "$work/exit.txt" ] && fail "the program ended ($(cat "$work/exit.txt")) instead of asking"
tmx send-keys -t e2e Enter
wait_for 'on_screen "Process Completed - Press Any Key to Continue"' 30 || fail "the rebuild did not complete"
pane | grep -qF '│ LEAD.ADR' || fail "the status line does not name \" LEAD.ADR\""
tmx send-keys -t e2e Space
expect_exit_zero "the program" "the final key"
expect_own_set "the picked rebuild"

# ---- 2. --batch ----
rm -f -- "$data/ LEAD.A"?
"$prog" --batch --quiet "$data/ LEAD.ADR" >"$work/batch.txt" 2>&1 ||
  fail "--batch \" LEAD.ADR\": $(cat "$work/batch.txt")"
expect_own_set "--batch"

echo "PASS: \" LEAD.ADR\" picked and given to --batch is opened as itself"
exit 0
