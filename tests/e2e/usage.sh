#!/usr/bin/env bash
# The command line of the built program as a script meets it. Each usage
# error ends with exit 64 before anything is looked at: one line on stderr,
# "adrfix: ... (try --help)", naming what is wrong; with --json also one
# JSON object on stdout (result "usage", the same message); nothing made in
# the current directory or beside the data file. A value may follow its
# option as the next word. --help and --version check their writes: to a
# full device they fail with a message on stderr.
# Usage: usage.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: usage.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands timeout python3
require_executable prog program
require_sample_maker
work=$(mktemp -d "/tmp/adrfix-e2e-usage.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/set" "$work/cwd"
"$build/make_sample" --records 200 --seed 5 "$work/set/F.ADR" >/dev/null || fail "make_sample failed"
before=$(cd "$work/set" && ls -l --time-style=+%s.%N)

# The arguments (| between words), then what stderr must name.
cases=(
  "-x|$work/set:unknown option '-x'"
  "--batch|-q|$work/set/F.ADR:unknown option '-q'"
  "--check|--json|-Z|$work/set/F.ADR:unknown option '-Z'"
  "--frob:unknown option '--frob'"
  "--batch:--batch needs one data file"
  "--check|$work/set/F.ADR|$work/set/F.ADR:--check needs one data file"
  "--json|$work/set:--json is only used with --batch or --check"
  "--quiet:--quiet is only used with --batch or --check"
  "--batch|--check|$work/set/F.ADR:cannot be used together"
  "--purge|$work/set/F.ADR:--purge is only used with --batch"
  "--batch|--jobs|$work/set/F.ADR:invalid number '$work/set/F.ADR' for --jobs"
  "--batch|--json|--jobs=0|$work/set/F.ADR:invalid number '0' for --jobs"
  "--batch|$work/set/F.ADR|--memory:option '--memory' needs a value"
  "--batch=1|$work/set/F.ADR:option '--batch' takes no value"
  "--keys=k.txt:--keys, --screens, --attrs and --clock need --headless"
)
for case in "${cases[@]}"; do
  words=${case%%:*} named=${case#*:}
  IFS='|' read -r -a args <<<"$words"
  (cd "$work/cwd" && exec timeout 10 "$prog" "${args[@]}" </dev/null >"$work/out" 2>"$work/err")
  got=$?
  [ "$got" -eq 64 ] || fail "${args[*]}: exit code $got, expected 64; stderr: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "${args[*]}: stderr is not one line: $(cat "$work/err")"
  line=$(cat "$work/err")
  case "$line" in
    "adrfix: "*"$named"*" (try --help)") ;;
    *) fail "${args[*]}: stderr \"$line\" is not \"adrfix: ...$named... (try --help)\"" ;;
  esac
  if [[ " ${args[*]} " == *" --json "* ]]; then
    python3 - "$work/out" "${line#adrfix: }" <<'PY' || fail "${args[*]}: stdout is no usage object: $(cat "$work/out")"
import json, sys
text = open(sys.argv[1]).read()
assert text.endswith("\n") and text.count("\n") == 1, "one line"
o = json.loads(text)
assert o["result"] == "usage" and o["exit_code"] == 64, o
assert o["message"] == sys.argv[2], (o["message"], sys.argv[2])
PY
  else
    [ ! -s "$work/out" ] || fail "${args[*]}: wrote to stdout: $(cat "$work/out")"
  fi
  [ -z "$(ls -A "$work/cwd")" ] || fail "${args[*]}: left in the current directory: $(ls -A "$work/cwd")"
  [ "$(cd "$work/set" && ls -l --time-style=+%s.%N)" = "$before" ] || fail "${args[*]}: the set was touched"
done
echo "usage errors: ${#cases[@]} command lines end with 64 and one line naming the fault"

# A value as the next word works as "=VALUE" does.
"$prog" --batch --quiet --jobs 2 --memory 32M "$work/set/F.ADR" >"$work/out" 2>"$work/err" ||
  fail "--jobs 2 --memory 32M: exit $?; stderr: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "--jobs 2: stderr: $(cat "$work/err")"
"$prog" --check --jobs 1 "$work/set/F.ADR" >"$work/out" 2>&1 ||
  fail "--check after --jobs 2: exit $?: $(cat "$work/out")"
echo "--jobs 2 --memory 32M: accepted, the set rebuilt and consistent"

# --help and --version to a full device: a failure, said on stderr.
if [ -w /dev/full ]; then
  for opt in -h --help -V --version; do
    "$prog" $opt >/dev/full 2>"$work/err"
    got=$?
    [ "$got" -ne 0 ] || fail "$opt >/dev/full: exit code 0"
    grep -q "^adrfix: standard output: cannot be written (No space left on device)$" "$work/err" ||
      fail "$opt >/dev/full: stderr: $(cat "$work/err")"
    "$prog" $opt >/dev/full 2>/dev/full
    [ $? -ne 0 ] || fail "$opt >/dev/full 2>/dev/full: exit code 0"
  done
  echo "-h, --help, -V, --version to /dev/full: exit $got, the failure on stderr"
fi
echo "PASS: usage errors exit 64 and say what is wrong; --opt VALUE; help and version check their writes"
exit 0
