#!/usr/bin/env bash
# One date order for every mode. Under a day-first locale (en_GB, built with
# localedef into the work directory and found through LOCPATH), an
# interactive run on a real terminal (tmux), a --batch run and --check all
# take the same country settings: the interactive and the batch rebuild of
# the same data file give the same index files byte for byte, and --check
# finds both sound. The date indexes of the C locale (month first) differ,
# so the comparison really looks at the date order.
#
# Usage: date_order.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: date_order.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands tmux localedef cmp
require_executable prog program
require_sample_maker
e2e_setup dates

mkdir "$work/locales"
localedef -c -i en_GB -f UTF-8 "$work/locales/en_GB.UTF-8" >"$work/localedef.txt" 2>&1
[ -d "$work/locales/en_GB.UTF-8" ] || fail "localedef could not build en_GB.UTF-8: $(cat "$work/localedef.txt")"
export LOCPATH="$work/locales"
gb="LC_ALL=en_GB.UTF-8"
[ "$(env $gb locale d_fmt 2>/dev/null)" = "%d/%m/%y" ] || fail "the built locale is not day-first"

"$build/make_sample" --records 3000 --seed 21 "$work/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
for d in screen batch c; do mkdir "$work/$d" && cp "$work/ADDRESS.ADR" "$work/$d/"; done

env $gb "$prog" --batch "$work/batch/ADDRESS.ADR" >/dev/null 2>&1 || fail "the day-first batch run failed"
env LC_ALL=C "$prog" --batch "$work/c/ADDRESS.ADR" >/dev/null 2>&1 || fail "the C-locale batch run failed"
cmp -s "$work/batch/ADDRESS.A5" "$work/c/ADDRESS.A5" &&
  fail "the date index is the same under both locales: the sample shows no date order"

start_pane "$work/screen" 60 LC_ALL=en_GB.UTF-8 LOCPATH="$LOCPATH" TERM=xterm-256color "$prog"
wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' || fail "the file picker did not appear"
tmx send-keys -t e2e Enter
wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' 30 || fail "the purge question did not appear"
tmx send-keys -t e2e n
sleep 0.1
tmx send-keys -t e2e Enter
wait_for 'on_screen "Process Completed - Press Any Key to Continue" || [ -s "$work/exit.txt" ]' 60 ||
  fail "the interactive run did not complete"
tmx send-keys -t e2e Space
expect_exit_zero "the interactive run" "the final key"

for i in 1 2 3 4 5 6 7; do
  cmp -s "$work/screen/ADDRESS.A$i" "$work/batch/ADDRESS.A$i" ||
    fail "ADDRESS.A$i of the interactive run differs from the batch run's"
done
env $gb "$prog" --check "$work/screen/ADDRESS.ADR" >"$work/check.txt" 2>&1 ||
  { cat "$work/check.txt"; fail "--check under the same locale finds the interactive rebuild damaged"; }
env LC_ALL=C "$prog" --check "$work/screen/ADDRESS.ADR" >/dev/null 2>&1 &&
  fail "--check under the C locale finds the day-first date indexes sound"

echo "PASS: interactive, batch and check agree under a day-first locale"
exit 0
