#!/usr/bin/env bash
# A rename of the commit that the system refuses (a preloaded shim makes
# rename() fail with a real errno, ADRFIX_FAIL_RENAME_ONTO), under --batch
# runs of the built program: a purge whose index file 2 cannot take its new
# name ends with exit 5 and one line on stderr that names that file, what
# happened and the system's reason; --json carries the same message; the
# old set is put back byte for byte and nothing else is left.
# Usage: commit_failure.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample and the shim)
set -u

prog=${1:?usage: commit_failure.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands cmp
require_executable prog program
require_sample_maker
shim="$build/libadrfix_slow_commit.so"
[ -f "$shim" ] || { echo "FAIL: no shim at $shim"; exit 1; }
# The shim comes after the sanitizer runtime in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0
work=$(mktemp -d "/tmp/adrfix-e2e-commit-failure.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/old"
"$build/make_sample" --records 300 --seed 4 --deleted 20 "$work/old/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
"$prog" --batch --quiet "$work/old/ADDRESS.ADR" || fail "the first rebuild failed"

# errno, and the system's text for it
for errno_text in "5:Input/output error" "13:Permission denied" "30:Read-only file system"; do
  errno=${errno_text%%:*} text=${errno_text#*:}
  set="$work/set-$errno"
  cp -a "$work/old" "$set"
  for json in "" --json; do
    env LD_PRELOAD="$shim" ADRFIX_FAIL_RENAME_ONTO=ADDRESS.A2 ADRFIX_FAIL_ERRNO="$errno" \
      "$prog" --batch --quiet --purge $json "$set/ADDRESS.ADR" >"$work/out" 2>"$work/err"
    got=$?
    [ "$got" -eq 5 ] || fail "errno $errno: exit code $got, expected 5; stderr: $(cat "$work/err")"
    line="adrfix: $set/ADDRESS.A2: cannot rename MXFIX.A-B onto it; the old files were put back ($text)"
    [ "$(cat "$work/err")" = "$line" ] ||
      fail "errno $errno: stderr is not the one line \"$line\": $(cat "$work/err")"
    if [ -z "$json" ]; then
      [ ! -s "$work/out" ] || fail "errno $errno: a failed run wrote to stdout: $(cat "$work/out")"
    else
      grep -qF "\"result\":\"rename_failed\",\"exit_code\":5,\"message\":\"${line#adrfix: }\"," "$work/out" ||
        fail "errno $errno: the JSON does not carry the message: $(cat "$work/out")"
    fi
    [ "$(ls -A "$set" | sort | tr '\n' ' ')" = "$(ls -A "$work/old" | sort | tr '\n' ' ')" ] ||
      fail "errno $errno: the directory holds $(ls -A "$set" | tr '\n' ' ')"
    for f in "$work/old"/*; do
      cmp -s "$f" "$set/$(basename "$f")" || fail "errno $errno: $(basename "$f") is not the old one"
    done
  done
  echo "errno $errno: exit 5, \"$line\", old set whole"
done
echo "PASS: a refused rename names the file and the system's reason, and the old set stays"
exit 0
