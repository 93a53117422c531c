#!/usr/bin/env bash
# Scripting against the built program: every --batch --json and --check
# --json run writes exactly one JSON object on one line of stdout, whatever
# it came to, with `result`, `message` and `exit_code` (the process's own
# exit code); a failure's message is its stderr line without "adrfix: ",
# and names the path as it was typed (relative stays relative). Without
# --json, --quiet writes nothing but failures. Per-index seconds are the
# time each index was done at, from the start: they never go down and end
# within the run's total.
# Usage: json_runs.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: json_runs.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands python3 flock timeout
require_executable prog program
require_sample_maker
work=$(mktemp -d "/tmp/adrfix-e2e-json.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/set" "$work/bad" "$work/dir.ADR"
"$build/make_sample" --records 300 --seed 3 "$work/set/F.ADR" >/dev/null || fail "make_sample failed"
"$prog" --batch --quiet "$work/set/F.ADR" || fail "the first rebuild failed"
cp "$work/set/F.ADR" "$work/bad/"
"$prog" --batch --quiet "$work/bad/F.ADR" || fail "the second rebuild failed"
head -c 3000 "$work/set/F.A3" >"$work/bad/F.A3"
touch "$work/file"

# check_json MODE EXPECTED_EXIT RESULT MESSAGE [DATA_FILE]: the last run's
# stdout is one JSON object of that mode, result, exit code and message (a
# failure's message is also the stderr line), naming DATA_FILE when given.
check_json() {
  python3 - "$work/out" "$work/err" "$@" <<'PY'
import json, sys
out, err, mode, code, result, message = sys.argv[1:7]
data_file = sys.argv[7] if len(sys.argv) > 7 else None
text = open(out).read()
assert text.endswith("\n") and text.count("\n") == 1, "not one line: %r" % text
o = json.loads(text)
assert o["mode"] == mode, o
assert o["result"] == result, "result %r, expected %r" % (o["result"], result)
assert o["exit_code"] == int(code), o
assert o["message"] == message, "message %r, expected %r" % (o["message"], message)
assert data_file is None or o["data_file"] == data_file, "data_file %r" % o["data_file"]
if code not in ("0", "6"):
    lines = open(err).read().splitlines()
    assert lines and lines[-1] == "adrfix: " + message, "stderr %r" % lines
PY
}

# The run, its exit code, its result in each mode and its message; the
# paths are typed relative to $work, where the runs start.
not_adr="not a data file: give the data file NAME.ADR (its index files NAME.A1 .. NAME.A7 are made from it)"
cases=(
  "set/F.A1|1|not_a_data_file|failed|set/F.A1: $not_adr"
  "set|1|not_a_data_file|failed|set: is a directory, not a data file NAME.ADR"
  "dir.ADR|1|not_a_data_file|failed|dir.ADR: is a directory, not a data file NAME.ADR"
  "/dev/null|1|not_a_data_file|failed|/dev/null: is a character device, not a regular file"
  "nodir/F.ADR|1|cannot_open|failed|nodir/F.ADR: No such file or directory"
  "nodir/deeper/F.ADR|1|cannot_open|failed|nodir/deeper/F.ADR: No such file or directory"
  "file/F.ADR|1|cannot_open|failed|file/F.ADR: Not a directory"
  "set/NONE.ADR|1|cannot_open|failed|set/NONE.ADR: cannot open the data file (No such file or directory)"
  "./set/../set/NONE.ADR|1|cannot_open|failed|./set/../set/NONE.ADR: cannot open the data file (No such file or directory)"
)
for case in "${cases[@]}"; do
  IFS='|' read -r path code batch_result check_result message <<<"$case"
  for mode in batch check; do
    result=$batch_result; [ $mode = check ] && result=$check_result
    (cd "$work" && exec timeout 20 "$prog" --$mode --json "$path" >"$work/out" 2>"$work/err")
    got=$?
    [ "$got" -eq "$code" ] || fail "--$mode $path: exit code $got, expected $code: $(cat "$work/err")"
    check_json $mode "$code" "$result" "$message" || fail "--$mode --json $path: $(cat "$work/out")"
  done
done
echo "failures: ${#cases[@]} paths, each one JSON object in --batch and --check, the message as stderr says it"

# A set whose directory another run holds, named as typed.
python3 -c 'import fcntl, os, sys, time
fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)
time.sleep(30)' "$work/set" &
holder=$!
wait_for_lock() { for _ in $(seq 100); do ! flock -n -s "$work/set" true && return 0; sleep 0.05; done; return 1; }
wait_for_lock || fail "the lock holder did not take the lock"
for mode in batch check; do
  (cd "$work" && exec "$prog" --$mode --json set/F.ADR >"$work/out" 2>"$work/err")
  got=$?
  [ "$got" -eq 4 ] || fail "--$mode in use: exit code $got: $(cat "$work/err")"
  result=in_use; [ $mode = check ] && result=failed
  check_json $mode 4 $result "set/: the file set is in use by another run (its directory is locked)" \
    set/F.ADR ||
    fail "--$mode --json in use: $(cat "$work/out")"
done
kill "$holder"; wait "$holder" 2>/dev/null
echo "in use: exit 4, \"set/: the file set is in use by another run\""

# Runs that go through: done, consistent, damaged.
(cd "$work" && exec "$prog" --check --json set/F.ADR >"$work/out" 2>"$work/err") ||
  fail "--check of the rebuilt set: exit $?"
check_json check 0 consistent "consistent: 7 index files checked" || fail "--check --json: $(cat "$work/out")"
(cd "$work" && exec "$prog" --check --json bad/F.ADR >"$work/out" 2>"$work/err")
[ $? -eq 6 ] || fail "--check of the cut index: exit code not 6"
check_json check 6 damaged "damage found: 1 of 7 index files" || fail "--check --json damaged: $(cat "$work/out")"
(cd "$work" && exec "$prog" --batch --purge --json --jobs 7 set/F.ADR >"$work/out" 2>"$work/err") ||
  fail "--batch --purge --json: exit $?: $(cat "$work/err")"
check_json batch 0 done "" || fail "--batch --json: $(cat "$work/out")"
python3 - "$work/out" <<'PY' || fail "the per-index seconds: $(cat "$work/out")"
import json, sys
o = json.load(open(sys.argv[1]))
assert o["data_file"] == "set/F.ADR", o["data_file"]
times = [i["seconds"] for i in o["indexes"]]
assert len(times) == 7, times
assert times == sorted(times), "the times go down: %r" % times
assert times[-1] <= o["seconds"], (times, o["seconds"])
PY
echo "done, consistent, damaged: one object each; the index times rise to the total"

# --quiet: nothing but failures.
for args in "--batch --quiet" "--batch --purge --quiet" "--check --quiet"; do
  "$prog" $args "$work/set/F.ADR" >"$work/out" 2>"$work/err" || fail "$args: exit $?: $(cat "$work/err")"
  [ ! -s "$work/out" ] && [ ! -s "$work/err" ] ||
    fail "$args wrote: $(cat "$work/out" "$work/err")"
done
"$prog" --check --quiet "$work/bad/F.ADR" >"$work/out" 2>"$work/err"
[ $? -eq 6 ] || fail "--check --quiet of a damaged set: exit code not 6"
grep -q "^F.A3: damaged" "$work/out" || fail "--check --quiet left out the damage: $(cat "$work/out")"
grep -q ": ok" "$work/out" && fail "--check --quiet wrote the sound indexes: $(cat "$work/out")"
echo "--quiet: silent when all is well, the damage and the failures still said"
echo "PASS: one JSON object per run with result and message; paths as typed; --quiet quiet"
exit 0
