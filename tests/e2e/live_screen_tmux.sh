#!/usr/bin/env bash
# What a person sees on a real terminal (tmux, 80 x 25) while the program
# works, over a generated file of a million records, large enough that the
# pass takes a few seconds:
#   1. sampled many times during the pass, the screen shows the column
#      headings, the file line with several different counter values, a
#      partly filled bar and the abort hint, all before the completion hint;
#      in every sample the counter and the bar show the same record (the bar
#      within a cell of the counter's record, or full beside the pass's
#      final count), also when a pass has just begun;
#   2. a key during the pass brings up the abort question; F10 there takes it
#      away again within half a second, while the pass goes on (the counter
#      keeps moving), and the run completes;
#   3. Esc during the pass brings up the abort question within half a
#      second; Esc there ends the run: no temporary file stays and the old
#      files are as they were.
#
# Usage: live_screen_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: live_screen_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands tmux
require_executable prog program
require_sample_maker
e2e_setup live

"$build/make_sample" --records 1000000 --seed 5 --deleted 5 "$work/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# The counter on the file line (the digits after the name), empty when none.
counter_of() { sed -n 's/^│ADDRESS\.ADR *\([0-9][0-9]*\) .*/\1/p' "$1"; }
# Record slots of the data file: the last record of every pass of a rebuild.
last_rec=$(( $(stat -c %s "$work/ADDRESS.ADR") / 384 - 1 ))

# Starts a run in a fresh server, picks the file and answers N to the purge
# question; returns when the answer is sent.
start_run() {
  use_server "$1"
  start_pane "$work" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
  wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' || fail "the file picker did not appear"
  tmx send-keys -t e2e Enter
  wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' 30 ||
    fail "the purge question did not appear"
  [ -s "$work/exit.txt" ] && fail "the program ended ($(cat "$work/exit.txt")) before the purge question"
  tmx send-keys -t e2e n
  sleep 0.1
  tmx send-keys -t e2e Enter
}

finish_run() {
  wait_for 'on_screen "Process Completed - Press Any Key to Continue" || [ -s "$work/exit.txt" ]' 120 ||
    fail "the run did not complete"
  tmx send-keys -t e2e Space
  expect_exit_zero "the program" "the final key"
  tmx kill-server >/dev/null 2>&1
}

# ---- 1. The pass as it goes ----
# Each sample is one tmux call and shell matching, so that a loaded machine
# still takes enough samples of a pass that lasts about a second.
exec {idle_fd}<> <(:)   # a pipe nobody writes to: `read -t` on it only waits
start_run pass
counters=() pairs=() partial_bar=0 headings=0 hint=0 samples=0
for ((i = 0; i < 2000; i++)); do
  shot=$(pane)
  [[ $shot == *"Process Completed"* ]] && break
  [ -s "$work/exit.txt" ] && break
  samples=$((samples + 1))
  [[ $shot == *"Data File    Processed        Status"* ]] && headings=1
  [[ $shot == *"Press any key to abort ..."* ]] && hint=1
  # The file line: its counter, and its bar's filled cells.
  line=""
  while IFS= read -r row; do
    [[ $row == "│ADDRESS.ADR"* ]] && { line=$row; break; }
  done <<<"$shot"
  # A bar with both filled and empty cells.
  [[ $line == *█*░* ]] && partial_bar=1
  if [[ $line =~ ^│ADDRESS\.ADR\ +([0-9]+)\  ]]; then
    filled=${line//█/$'\x01'}
    filled=${filled//[^$'\x01']/}
    counters+=("${BASH_REMATCH[1]}")
    pairs+=("${BASH_REMATCH[1]} ${#filled}")
  fi
  read -r -t 0.02 -u "$idle_fd"
done
distinct=$(printf '%s\n' "${counters[@]}" | sort -u | grep -c .)
echo "pass: $samples samples, $distinct different counter values"
[ "$headings" = 1 ] || fail "the column headings never showed during the pass"
[ "$hint" = 1 ] || fail "\"Press any key to abort ...\" never showed during the pass"
[ "$distinct" -ge 3 ] || fail "only $distinct different counter values showed during the pass"
[ "$partial_bar" = 1 ] || fail "no partly filled bar showed during the pass"
wait_for 'on_screen "Process Completed - Press Any Key to Continue"' 120 || fail "the run did not complete"
final=$(pane | counter_of /dev/stdin)
# The bar a counter value stands for: r / last_rec * 55, rounded.
for pair in "${pairs[@]}"; do
  read -r n cells <<<"$pair"
  [ "$cells" = 55 ] && [ "$n" = "$final" ] && continue
  expected=$(( (n * 110 + last_rec) / (2 * last_rec) ))
  diff=$(( cells - expected ))
  [ "${diff#-}" -le 1 ] ||
    fail "a frame showed the counter $n beside $cells cells of the bar (record $n of $last_rec is $expected cells)"
done
finish_run

# ---- 2. F10 at the abort question ----
start_run abort
wait_for '[ -n "$(pane | counter_of /dev/stdin)" ]' 30 || fail "no counter showed after the purge answer"
tmx send-keys -t e2e x
wait_for 'on_screen "Press F10 to Continue or ESC to Abort"' 5 || fail "the abort question did not show"
before=$(pane | counter_of /dev/stdin)
sleep 0.3
tmx send-keys -t e2e F10
sent=$(now_ms)
wait_for '! on_screen "Press F10 to Continue or ESC to Abort"' 5 || fail "the abort question stayed after F10"
gone=$(now_ms)
pane >"$work/after.txt"
echo "abort question gone $((gone - sent)) ms after F10"
[ $((gone - sent)) -le 500 ] || fail "the abort question went only $((gone - sent)) ms after F10"
grep -qF "Process Completed" "$work/after.txt" && fail "the pass ended before the abort question went"
wait_for '[ "$(pane | counter_of /dev/stdin)" != "$before" ] || on_screen "Process Completed"' 10 ||
  fail "the pass did not go on after F10"
finish_run

# ---- 3. Esc, and Esc at the abort question ----
old_sums=$(cd "$work" && md5sum ADDRESS.*)
start_run esc
wait_for '[ -n "$(pane | counter_of /dev/stdin)" ]' 30 || fail "no counter showed after the purge answer"
tmx send-keys -t e2e Escape
sent=$(now_ms)
wait_for 'on_screen "Press F10 to Continue or ESC to Abort"' 5 || fail "the abort question did not show after Esc"
shown=$(now_ms)
echo "abort question shown $((shown - sent)) ms after Esc"
[ $((shown - sent)) -le 500 ] || fail "the abort question showed only $((shown - sent)) ms after Esc"
tmx send-keys -t e2e Escape
expect_exit_zero "the program" "Esc at the abort question"
tmx kill-server >/dev/null 2>&1
leftover=$(cd "$work" && ls MXFIX.* 2>/dev/null)
[ -z "$leftover" ] || fail "temporary files stayed after the abort: $leftover"
[ "$(cd "$work" && md5sum ADDRESS.*)" = "$old_sums" ] || fail "the old files changed in the aborted run"

echo "PASS: headings, counter ($distinct values), bar and hint shown during the pass; F10 takes the question away at once; Esc brings it at once and aborts cleanly"
exit 0
