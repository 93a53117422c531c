#!/usr/bin/env bash
# --check reports the data file's own damage, a table of damaged files: a
# copy of one sound sample set (index files consistent) with one fault put
# into its data file each time, written here in Python straight from the
# file format; --check must give the line for that fault (the text and the
# JSON array) and exit 6, the index files still ok. Then:
#   - many faults: the first five as lines, the rest counted;
#   - the purge preview of --check equals what a purge then does, on the
#     sound file and on ones whose chain ends early, loops or runs into
#     another's: records kept and dropped, bytes freed;
#   - a random 1,000-byte RND.ADR: --check finds it damaged, and a --batch
#     run and the interactive one (headless, and on a terminal in tmux) warn
#     of its partial record.
# Usage: data_damage.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: data_damage.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands python3 tmux
require_executable prog program
require_sample_maker
e2e_setup damage

mkdir "$work/sound"
"$build/make_sample" --records 400 --seed 9 --deleted 20 "$work/sound/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
"$prog" --batch --quiet "$work/sound/ADDRESS.ADR" >/dev/null 2>&1 || fail "the rebuild of the sample failed"
"$prog" --check "$work/sound/ADDRESS.ADR" >"$work/check.txt" 2>&1 ||
  { cat "$work/check.txt"; fail "the sound sample is not consistent"; }

# damage.py KIND FILE: puts fault KIND into the data file FILE and prints the
# problem lines --check must give for it, one a line.
cat >"$work/damage.py" <<'EOF'
import struct, sys
R, MEMO, COMMENT = 384, -2, 110
kind, path = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())
n = len(data) // R
last = n - 1
def get(rec, off=0): return struct.unpack_from("<i", data, rec * R + off)[0]
def put(rec, value, off=0): struct.pack_into("<i", data, rec * R + off, value)
live = [r for r in range(1, n) if get(r) == 0]
def chain(r):  # the memo records of live record r, in order
    out, m = [], get(r, COMMENT)
    while m != 0:
        out.append(m)
        m = get(m, R - 4)
    return out
memo = [r for r in live if chain(r)]
free, f = [], get(0)
while f != -1:
    free.append(f)
    f = get(f)
lines = []
if kind == "partial":
    data += b"\x07" * 100
    lines.append(f"a partial last record: the file ends 100 bytes into record {n}")
elif kind == "count":
    put(0, n + 5, 12)
    lines.append(f"the status record counts {n + 5} records, the file holds {n}")
elif kind == "size":
    put(0, 512, 16)
    lines.append("the status record gives the record size 512, not 384")
elif kind == "free-count":
    put(0, len(free) + 1, 4)
    lines.append(f"the status record counts {len(free) + 1} free records, the free chain holds {len(free)}")
elif kind == "free-live":
    put(free[0], live[0])
    lines.append(f"the free chain runs into live record {live[0]}")
elif kind == "free-loop":
    put(free[-1], free[0])
    lines.append(f"the free chain loops back to record {free[0]}")
elif kind == "free-end":
    put(free[-1], 99999)
    lines.append(f"the free chain ends early: it points at record 99999, beyond the last record {last}")
elif kind == "memo-end":
    put(chain(memo[0])[-1], 99999, R - 4)
    lines.append(f"the memo chain of record {memo[0]} ends early: it points at record 99999, beyond the last record {last}")
elif kind == "memo-loop":
    c = chain(memo[0])
    put(c[-1], c[0], R - 4)
    lines.append(f"the memo chain of record {memo[0]} loops back to record {c[0]}")
elif kind == "memo-live":
    other = next(r for r in live if r != memo[0])
    put(chain(memo[0])[-1], other, R - 4)
    lines.append(f"the memo chain of record {memo[0]} points at live record {other}")
elif kind == "memo-deleted":
    put(chain(memo[0])[-1], free[0], R - 4)
    lines.append(f"the memo chain of record {memo[0]} points at deleted record {free[0]}")
elif kind == "memo-shared":
    a, b = memo[0], memo[1]
    put(chain(b)[-1], chain(a)[0], R - 4)
    lines.append(f"the memo chain of record {b} runs into the chain of record {a} at record {chain(a)[0]}")
elif kind == "many":
    for r in memo[:12]:
        put(chain(r)[-1], -7, R - 4)
        lines.append(f"the memo chain of record {r} ends early: it points at record -7, which is no record")
open(path, "wb").write(data)
print("\n".join(lines))
EOF

kinds="partial count size free-count free-live free-loop free-end memo-end memo-loop memo-live memo-deleted memo-shared"
for kind in $kinds; do
  rm -rf "$work/case" && cp -r "$work/sound" "$work/case"
  python3 "$work/damage.py" $kind "$work/case/ADDRESS.ADR" >"$work/expected.txt" || fail "$kind: damage.py failed"
  expected=$(cat "$work/expected.txt")
  "$prog" --check "$work/case/ADDRESS.ADR" >"$work/check.txt" 2>&1
  rc=$?
  [ "$rc" = 6 ] || { cat "$work/check.txt"; fail "$kind: --check ended with $rc, not 6"; }
  grep -qxF "ADDRESS.ADR: damaged: $expected" "$work/check.txt" ||
    { cat "$work/check.txt"; fail "$kind: no line 'ADDRESS.ADR: damaged: $expected'"; }
  [ "$(grep -c '^ADDRESS.ADR: damaged: ' "$work/check.txt")" = 1 ] ||
    { cat "$work/check.txt"; fail "$kind: more than the one problem"; }
  [ "$(grep -c '^ADDRESS.A[1-7]: ok (' "$work/check.txt")" = 7 ] ||
    { cat "$work/check.txt"; fail "$kind: the index files are not all ok"; }
  grep -qx "damage found in the data file: 1 problem" "$work/check.txt" ||
    { cat "$work/check.txt"; fail "$kind: the last line does not say where the damage is"; }
  "$prog" --check --json "$work/case/ADDRESS.ADR" >"$work/check.json" 2>&1
  python3 - "$work/check.json" "$expected" <<'EOF' || fail "$kind: the JSON does not list the problem"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["exit_code"] == 6 and j["result"] == "damaged", j
assert j["data_problems"] == [sys.argv[2]] and j["data_problem_count"] == 1, j["data_problems"]
EOF
  echo "$kind: reported"
done

# Many problems: five lines, the rest counted; the JSON lists them all.
rm -rf "$work/case" && cp -r "$work/sound" "$work/case"
python3 "$work/damage.py" many "$work/case/ADDRESS.ADR" >"$work/expected.txt"
"$prog" --check "$work/case/ADDRESS.ADR" >"$work/check.txt" 2>&1
[ "$(grep -c '^ADDRESS.ADR: damaged: ' "$work/check.txt")" = 5 ] || { cat "$work/check.txt"; fail "many: not five lines"; }
grep -qx "ADDRESS.ADR: and 7 more problems" "$work/check.txt" || { cat "$work/check.txt"; fail "many: the rest not counted"; }
"$prog" --check --json "$work/case/ADDRESS.ADR" >"$work/check.json" 2>&1
python3 - "$work/check.json" "$work/expected.txt" <<'EOF' || fail "many: the JSON does not list every problem"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["data_problems"] == open(sys.argv[2]).read().splitlines() and j["data_problem_count"] == 12, j
EOF
echo "many: five lines, 7 more counted, all in the JSON"

# The purge preview against the purge itself.
preview_holds() {  # preview_holds DIR WHAT
  local before
  before=$(stat -c %s "$1/ADDRESS.ADR")
  "$prog" --check --json "$1/ADDRESS.ADR" >"$work/check.json" 2>/dev/null
  "$prog" --batch --purge --json "$1/ADDRESS.ADR" >"$work/purge.json" 2>/dev/null || fail "$2: the purge failed"
  python3 - "$work/check.json" "$work/purge.json" "$before" "$(stat -c %s "$1/ADDRESS.ADR")" "$1/ADDRESS.ADR" <<'EOF' ||
import json, struct, sys
p = json.load(open(sys.argv[1]))["purge"]
done = json.load(open(sys.argv[2]))
before, after = int(sys.argv[3]), int(sys.argv[4])
data = open(sys.argv[5], "rb").read()
memo = sum(1 for r in range(1, len(data) // 384) if struct.unpack_from("<i", data, r * 384)[0] == -2)
assert p["address_kept"] == done["copied"], (p, done)
assert p["address_dropped"] == done["purged"], (p, done)
assert p["memo_kept"] == memo, (p, memo)
assert p["bytes_freed"] == before - after, (p, before, after)
EOF
    fail "$2: the preview is not what the purge did"
  echo "$2: the preview is what the purge did"
}
rm -rf "$work/case" && cp -r "$work/sound" "$work/case"
preview_holds "$work/case" "sound file"
for kind in memo-end memo-loop memo-shared; do
  rm -rf "$work/case" && cp -r "$work/sound" "$work/case"
  python3 "$work/damage.py" $kind "$work/case/ADDRESS.ADR" >/dev/null
  preview_holds "$work/case" "$kind"
done

# A random 1,000-byte file.
mkdir "$work/rnd"
head -c 1000 /dev/urandom >"$work/rnd/RND.ADR"
"$prog" --check "$work/rnd/RND.ADR" >"$work/check.txt" 2>&1
rc=$?
[ "$rc" = 6 ] || { cat "$work/check.txt"; fail "RND.ADR: --check ended with $rc, not 6"; }
grep -qx "RND.ADR: damaged: a partial last record: the file ends 232 bytes into record 2" "$work/check.txt" ||
  { cat "$work/check.txt"; fail "RND.ADR: the partial record is not reported"; }
warning="adrfix: $work/rnd/RND.ADR: warning: the file ends in a partial record of 232 bytes, which is no record: a rebuild leaves it as it is, a purge drops it (--backup keeps the old file)"
cp "$work/rnd/RND.ADR" "$work/RND.ADR.orig"
"$prog" --batch --quiet "$work/rnd/RND.ADR" >/dev/null 2>"$work/err.txt" || fail "RND.ADR: the batch run failed"
grep -qxF "$warning" "$work/err.txt" || { cat "$work/err.txt"; fail "RND.ADR: the batch run does not warn"; }
[ "$(stat -c %s "$work/rnd/RND.ADR")" = 1000 ] || fail "RND.ADR: a rebuild changed the file's length"
"$prog" --check "$work/rnd/RND.ADR" >/dev/null 2>&1
[ $? = 6 ] || fail "RND.ADR: after the rebuild --check no longer finds it damaged"
rm -f "$work/rnd"/RND.A[1-7] && cp "$work/RND.ADR.orig" "$work/rnd/RND.ADR"
printf 'Enter | Enter | Enter | Enter\n' >"$work/keys.txt"
(cd "$work/rnd" && "$prog" --headless --keys="$work/keys.txt" --screens="$work/screens.txt") 2>"$work/err.txt" ||
  { cat "$work/err.txt"; fail "RND.ADR: the interactive run failed"; }
grep -qF "The Data File Ends In A Partial Record - A Purge Drops It" "$work/screens.txt" ||
  fail "RND.ADR: the interactive run shows no warning"
grep -qxF "$warning" "$work/err.txt" || { cat "$work/err.txt"; fail "RND.ADR: no warning after the screen closed"; }
# The same on a real terminal (tmux): the box before the purge question,
# the line once the screen is closed.
rm -f "$work/rnd"/RND.A[1-7] && cp "$work/RND.ADR.orig" "$work/rnd/RND.ADR"
start_pane "$work/rnd" 30 sh -c "\"\$0\" 2>'$work/tmux_err.txt'" "$prog"
wait_for 'on_screen RND.ADR || [ -s "$work/exit.txt" ]' || fail "tmux: the file picker did not appear"
tmx send-keys -t e2e Enter
wait_for 'on_screen "The Data File Ends In A Partial Record - A Purge Drops It" || [ -s "$work/exit.txt" ]' 30 ||
  fail "tmux: no warning box before the purge question"
wait_for 'on_screen "Purge Deleted Records" || [ -s "$work/exit.txt" ]' 30 || fail "tmux: no purge question after the box"
tmx send-keys -t e2e Enter
wait_for 'on_screen "Process Completed - Press Any Key to Continue" || [ -s "$work/exit.txt" ]' 30 ||
  fail "tmux: the run did not complete"
tmx send-keys -t e2e Space
expect_exit_zero "the interactive run on RND.ADR" "the final key"
grep -qxF "$warning" "$work/tmux_err.txt" || { cat "$work/tmux_err.txt"; fail "tmux: no warning line after the screen"; }
echo "RND.ADR: damaged for --check, warned of by --batch and the screen (headless and tmux)"

echo "PASS: every fault of the data file's structure reported, the purge preview holds"
exit 0
