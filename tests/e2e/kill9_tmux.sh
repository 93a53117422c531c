#!/usr/bin/env bash
# kill -9 of the interactive program on a real terminal (tmux, 80 x 25) in
# the middle of a purge, then a --batch rerun:
#   - twice while the pass runs (the counter is on the screen), and
#   - twice while the new files take their names (the purge summary is on
#     the screen, the completion hint not yet).
# A preloaded shim (libadrfix_slow_commit.so) makes every write wait
# ADRFIX_SLOW_WRITE_US for each sector it writes (for the kills in the pass)
# or every rename, link, delete and sync ADRFIX_SLOW_MS (for those in the
# commit): a slow disk on which the window is wide enough to hit.
# After each kill: --check finds the set whole (consistent, or a
# replacement pending), the rerun ends with 0, the data file is the old one
# byte for byte or its compaction (the independent reader), every index
# file matches it, and nothing is left beside the set (no temporary file,
# second name, journal or lock file).
#
# Usage: kill9_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: kill9_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)
reader="$here/address_files.py"
build=$(cd "$build" && pwd)
shim="$build/libadrfix_slow_commit.so"

. "$here/tmux_lib.bash"
require_commands tmux python3 cmp
require_executable prog program
require_sample_maker
[ -f "$shim" ] || { echo "FAIL: no shim at $shim"; exit 1; }
e2e_setup kill9
# The shim comes after the sanitizer runtime in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0
RANDOM=$$

program_pid() { ps -o pid= --ppid "$(flag pane_pid)" 2>/dev/null | head -1 | tr -d ' '; }

mkdir "$work/old"
"$build/make_sample" --records 8000 --seed 9 --deleted 20 "$work/old/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
"$prog" --batch --quiet "$work/old/ADDRESS.ADR" >/dev/null 2>&1 || fail "the first rebuild failed"

# kill_during NAME WHEN: a purge in $work/NAME, killed with -9 while WHEN
# (pass or commit) is under way.
kill_during() {
  local name=$1 when=$2 dir="$work/$1"
  mkdir "$dir"
  cp "$work/old/"* "$dir/"
  use_server "$name"
  # Only the part to be hit is slowed.
  local slow_write=0 slow_commit=0
  if [ "$when" = pass ]; then slow_write=150; else slow_commit=25; fi
  start_pane "$dir" 30 env LD_PRELOAD="$shim" ADRFIX_SLOW_WRITE_US=$slow_write ADRFIX_SLOW_MS=$slow_commit \
    LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
  wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' || fail "$name: the file picker did not appear"
  tmx send-keys -t e2e Enter
  wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' || fail "$name: no purge question"
  tmx send-keys -t e2e y
  sleep 0.1
  tmx send-keys -t e2e Enter
  local delay
  if [ "$when" = pass ]; then
    wait_for 'pane | grep -q "^│ADDRESS\.ADR *[0-9]" || [ -s "$work/exit.txt" ]' 20 || fail "$name: no counter showed"
    delay=$(( RANDOM % 300 ))
  else
    wait_for 'on_screen "Copied" || [ -s "$work/exit.txt" ]' 30 || fail "$name: no purge summary showed"
    delay=$(( RANDOM % 600 ))
  fi
  [ -s "$work/exit.txt" ] && fail "$name: the program ended ($(cat "$work/exit.txt")) before the kill"
  sleep "$(printf '0.%03d' "$delay")"
  on_screen "Process Completed" && fail "$name: the run was over before the kill (delay $delay ms)"
  local pid
  pid=$(program_pid)
  [ -n "$pid" ] || fail "$name: no program to kill"
  kill -9 "$pid"
  wait_for '! kill -0 "$pid" 2>/dev/null' 5 || fail "$name: the program outlived kill -9"
  tmx kill-server >/dev/null 2>&1

  # The set as the kill left it, before anything repairs it.
  "$prog" --check "$dir/ADDRESS.ADR" >"$dir.check" 2>&1 ||
    { cat "$dir.check"; fail "$name: --check after the kill does not find the set whole"; }
  local state=consistent
  grep -q "replacement pending" "$dir.check" && state="replacement pending"
  # The rerun finishes what the kill left and rebuilds the indexes.
  (cd "$dir" && exec "$prog" --batch --quiet "$dir/ADDRESS.ADR" >"$dir.rerun" 2>&1) ||
    { cat "$dir.rerun"; fail "$name: the rerun failed"; }
  local data=old
  if ! cmp -s "$dir/ADDRESS.ADR" "$work/old/ADDRESS.ADR"; then
    data=purged
    python3 "$reader" --purged-from "$work/old/ADDRESS.ADR" "$dir/ADDRESS.ADR" >"$dir.reader" ||
      { cat "$dir.reader"; fail "$name: the data file is neither the old one nor its compaction"; }
  fi
  python3 "$reader" "$dir/ADDRESS.ADR" >"$dir.reader" ||
    { cat "$dir.reader"; fail "$name: the rerun left index files that do not match the data file"; }
  local extra
  extra=$(ls -A "$dir" | grep -v -x -e ADDRESS.ADR -e 'ADDRESS.A[1-7]')
  [ -z "$extra" ] || fail "$name: left beside the set: $(echo $extra)"
  echo "$name: killed $delay ms into the $when: $state after the kill, $data data file after the rerun, nothing left"
}

kill_during pass-1 pass
kill_during pass-2 pass
kill_during commit-1 commit
kill_during commit-2 commit

echo "PASS: kill -9 of the screen run in the pass or the commit, then a rerun: nothing lost, the set whole"
exit 0
