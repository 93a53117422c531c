#!/usr/bin/env bash
# The whole recovery run on a real terminal (tmux, 80 x 25, xterm-256color).
#
# On a generated data file of 5,000 address records with memo chains,
# deleted records and damaged old index files:
#   1. purge run: pick the file (Enter on the first entry of the picker),
#      answer Y to "Purge Deleted Records", wait for the summary, check its
#      numbers, press one key, expect exit code 0; then check with the
#      independent reader address_files.py that the data file is the
#      compaction of the original and that every index file is a sound
#      B-tree holding exactly the entries computed from the new data file;
#   2. rebuild run on a fresh copy, answering N: the data file must stay byte
#      for byte as it was, and the indexes must match it.
# Neither run may leave temporary files or an error log behind.
#
# Usage: recovery_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: recovery_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)
reader="$here/address_files.py"

. "$here/tmux_lib.bash"
require_commands tmux python3
require_executable prog program
require_sample_maker
# Each run gets a tmux server of its own (use_server).
e2e_setup recovery

# The reader must know the keys it is going to compare.
python3 "$reader" --self-test >/dev/null || fail "the independent reader fails its own self-test"

"$build/make_sample" --records 5000 --seed 11 --deleted 12 --damage "$work/ADDRESS.ADR" \
  >"$work/make_sample.txt" || fail "make_sample failed"
mkdir "$work/original"
cp "$work/ADDRESS.ADR" "$work/original/ADDRESS.ADR"

# What the purge summary must say: Copied = live records, Purged = the freed
# record slots (memo records are counted apart), no duplicates.
read -r live freed < <(python3 - "$work/ADDRESS.ADR" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
status = [struct.unpack_from("<i", data, r * 384)[0] for r in range(1, len(data) // 384)]
print(sum(1 for s in status if s == 0), sum(1 for s in status if s not in (0, -2)))
EOF
)
[ "${live:-0}" -gt 0 ] && [ "${freed:-0}" -gt 0 ] || fail "the generated file has no live or no deleted records"

# Runs the program in $1 in a fresh tmux server named $3 and answers the
# purge prompt with $2 (y or n).
run_session() {
  local dir=$1 answer=$2
  use_server "$3"
  start_pane "$dir" 120 LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"

  wait_for 'on_screen ADDRESS.ADR || [ -s "$work/exit.txt" ]' ||
    fail "the file picker did not appear (ADDRESS.ADR is not on the screen)"
  [ -s "$work/exit.txt" ] && fail "the program ended ($(cat "$work/exit.txt")) before showing the file picker"
  tmx send-keys -t e2e Enter

  wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' ||
    fail "the prompt \"Purge Deleted Records\" did not appear after picking ADDRESS.ADR"
  [ -s "$work/exit.txt" ] && fail "the program ended ($(cat "$work/exit.txt")) before the purge prompt"
  tmx send-keys -t e2e "$answer"
  sleep 0.2
  tmx send-keys -t e2e Enter

  wait_for 'on_screen "Process Completed - Press Any Key to Continue" || [ -s "$work/exit.txt" ]' 120 ||
    fail "the run did not complete within two minutes"
  [ -s "$work/exit.txt" ] && fail "the program ended ($(cat "$work/exit.txt")) before completing the run"
  pane >"$work/summary.txt"
  tmx send-keys -t e2e Space
  expect_exit_zero "the program" "the final key"

  local leftovers
  leftovers=$(cd "$dir" && ls -A | grep -v -x -e ADDRESS.ADR -e 'ADDRESS.A[1-7]')
  [ -z "$leftovers" ] || fail "files left behind in the data directory: $leftovers"
  tmx kill-server >/dev/null 2>&1
}

# ---- 1. Purge run ----
mkdir "$work/purge"
cp "$work/ADDRESS.ADR" "$work/ADDRESS.A"[1-7] "$work/purge/" 2>/dev/null
run_session "$work/purge" y purge
grep -qF "Copied $live," "$work/summary.txt" ||
  fail "the summary does not say \"Copied $live,\": $(grep -F Copied "$work/summary.txt")"
grep -qF "Purged $freed," "$work/summary.txt" ||
  fail "the summary does not say \"Purged $freed,\": $(grep -F Copied "$work/summary.txt")"
grep -qF "Deleted 0 duplicates." "$work/summary.txt" ||
  fail "the summary does not say \"Deleted 0 duplicates.\""
if ! python3 "$reader" --purged-from "$work/original/ADDRESS.ADR" "$work/purge/ADDRESS.ADR" \
    >"$work/check.txt"; then
  cat "$work/check.txt"
  fail "the files of the purge run do not check out"
fi
sed 's/^/  /' "$work/check.txt"
echo "purge run: Copied $live, Purged $freed; data file and 7 indexes check out"

# ---- 2. Rebuild run without purge ----
mkdir "$work/rebuild"
cp "$work/ADDRESS.ADR" "$work/ADDRESS.A"[1-7] "$work/rebuild/" 2>/dev/null
run_session "$work/rebuild" n rebuild
grep -qF "Copied" "$work/summary.txt" && fail "a run without purge shows a purge summary"
cmp -s "$work/original/ADDRESS.ADR" "$work/rebuild/ADDRESS.ADR" ||
  fail "the data file changed in a run without purge"
if ! python3 "$reader" "$work/rebuild/ADDRESS.ADR" >"$work/check.txt"; then
  cat "$work/check.txt"
  fail "the index files of the rebuild run do not check out"
fi
sed 's/^/  /' "$work/check.txt"
echo "rebuild run: data file unchanged; 7 indexes check out"

echo "PASS: purge and rebuild runs on a real terminal, files verified independently"
exit 0
