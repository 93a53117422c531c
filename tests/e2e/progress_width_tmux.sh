#!/usr/bin/env bash
# --batch on a real terminal 40 columns wide (tmux), with a data file name
# too long for it: no line of its progress wraps, neither the line redrawn
# in place nor the finished-pass lines, and each finished pass is still
# there ("pass n/7 ... done at"). tmux's joined capture shows a wrapped line
# as one line wider than the pane.
# Usage: progress_width_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: progress_width_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands tmux
require_executable prog program
require_sample_maker
e2e_setup progress-width

name=A_DATA_FILE_WITH_A_NAME_TOO_LONG_FOR_ITS_TERMINAL.ADR
"$build/make_sample" --records 20000 --seed 8 "$work/$name" >/dev/null || fail "make_sample failed"
{
  echo "cd \"$work\""
  echo "$(printf '%q ' "$prog") --batch --purge $name >/dev/null"
  echo "echo \"EXIT=\$?\" > \"$work/exit.txt\""
  echo "exec sleep 30"
} >"$work/run.sh"
tmx new-session -d -s e2e -x 40 -y 20 "sh $work/run.sh" || fail "tmux did not start"
wait_for '[ -s "$work/exit.txt" ]' 60 || fail "the run did not end"
[ "$(cat "$work/exit.txt")" = "EXIT=0" ] || fail "the run ended with $(cat "$work/exit.txt")"
tmx capture-pane -p -J -t e2e >"$work/joined.txt"
wide=$(awk 'length($0) > 39' "$work/joined.txt")
[ -z "$wide" ] || fail "lines wider than the terminal: $wide"
for n in 1 2 3 4 5 6 7; do
  grep -q "^pass $n/7 .*done at [0-9.]* s$" "$work/joined.txt" || fail "no finished line of pass $n"
done
echo "PASS: on a 40-column terminal every progress line fits; the seven finished passes are listed"
exit 0
