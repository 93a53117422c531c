#!/usr/bin/env bash
# What the screen costs: times the same rebuild (no purge) of a generated
# Address data file as an interactive run on a real terminal (tmux, 80 x 25,
# the screen updated after every record) and as `adrfix --batch`, and prints
# the ratio of the medians.
#
# Usage: bench/screen_cost_bench.sh [BUILD_DIR]        (default: build)
#
# Environment:
#   RECORDS=1000000   address records in the generated file
#   RUNS=5            runs of each kind (the median counts)
#   BENCH_DIR=/tmp    where the work directory is made
#
# The interactive run gets its keys typed ahead (Enter in the file picker,
# N and Enter at the purge question), so it never waits for this script;
# its time is from the start of the program to the moment the completion
# hint shows on the pane (looked at every 2 ms, one tmux call each, so the
# hint is seen about 2 ms after it shows, on average). The batch run is
# timed from start to end, its output thrown away. Every run starts after
# a sync, so that no run meets the write-back of the generated file or of
# an earlier run's files. Not run by `make test`.
set -u
. "$(dirname "$0")/bench_lib.bash"

build=${1:-build}
records=${RECORDS:-1000000}
runs=${RUNS:-5}
prog=$(cd "$build" && pwd)/adrfix
gen="$build/make_sample"
bench_tools "$build"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

work=$(bench_work screen-bench) || exit 1
sock="adrfix-screen-bench-$$"
trap 'tmux -L "$sock" kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
"$gen" --records "$records" --seed 1 "$work/ADDRESS.ADR" >/dev/null || exit 1

now_ns() { date +%s%N; }
# A pipe nobody writes to: `read -t` on it waits without starting a process.
exec {idle_fd}<> <(:)
pause() { read -r -t "$1" -u "$idle_fd"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

batch_run() {
  local start end
  sync
  start=$(now_ns)
  (cd "$work" && "$prog" --batch ADDRESS.ADR >/dev/null 2>&1) || { echo "batch run failed" >&2; exit 1; }
  end=$(now_ns)
  echo $(( (end - start) / 1000000 ))
}

screen_run() {
  local start end i
  tmux -L "$sock" kill-server >/dev/null 2>&1
  cat >"$work/run.sh" <<EOF
date +%s%N > "$work/start.txt"
LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
exec sleep 30
EOF
  rm -f "$work/start.txt"
  sync
  tmux -L "$sock" -f /dev/null new-session -d -s bench -x 80 -y 25 -c "$work" "sh $work/run.sh"
  tmux -L "$sock" send-keys -t bench Enter n Enter
  for ((i = 0; i < 60000; i++)); do
    [[ $(tmux -L "$sock" capture-pane -p -t bench) == *"Process Completed"* ]] && break
    pause 0.002
  done
  end=$(now_ns)
  start=$(cat "$work/start.txt")
  tmux -L "$sock" send-keys -t bench Space
  sleep 0.2
  tmux -L "$sock" kill-server >/dev/null 2>&1
  echo $(( (end - start) / 1000000 ))
}

: >"$work/batch.txt"
: >"$work/screen.txt"
for ((r = 0; r < runs; r++)); do
  batch_run >>"$work/batch.txt"
  screen_run >>"$work/screen.txt"
done
b=$(median <"$work/batch.txt")
s=$(median <"$work/screen.txt")
echo "records: $records, runs: $runs each"
echo "batch  ms: $(tr '\n' ' ' <"$work/batch.txt") median $b"
echo "screen ms: $(tr '\n' ' ' <"$work/screen.txt") median $s"
awk -v s="$s" -v b="$b" 'BEGIN { printf "ratio screen / batch: %.3f\n", s / b }'
