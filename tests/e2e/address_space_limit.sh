#!/usr/bin/env bash
# The built program under an address-space limit (ulimit -v), where an
# allocation or a thread's stack fails outright instead of being promised:
# the budget counts the room under the limit, a tree whose cache or thread
# cannot be had is built one after another with the others, and every run
# ends with exactly the files of a run without a limit. Rebuild, purge and
# an explicit budget far above the limit, at three limits.
#
# Usage: address_space_limit.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: address_space_limit.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
. "$(dirname "$0")/tmux_lib.bash"
require_executable prog program
require_sample_maker
# The sanitizers reserve terabytes of address space for themselves.
if command -v ldd >/dev/null && ldd "$prog" | grep -q 'lib[at]san'; then
  skip "a sanitizer build cannot run under an address-space limit"
fi
work=$(mktemp -d /tmp/adrfix-e2e-aslimit.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/old" "$work/free" "$work/set"
"$build/make_sample" --records 40000 --seed 2 --deleted 5 --damage "$work/old/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"

# run DIR LIMIT_KIB OPTION...: a batch run in DIR from the old set.
run() {
  local dir=$1 limit=$2
  shift 2
  rm -rf "$dir" && cp -r "$work/old" "$dir"
  (
    [ "$limit" = none ] || ulimit -v "$limit"
    exec "$prog" --batch --quiet "$@" "$dir/ADDRESS.ADR" >/dev/null 2>"$work/err.txt"
  )
}

for mode in rebuild purge budget; do
  case $mode in
    rebuild) options=() ;;
    purge) options=(--purge) ;;
    budget) options=(--memory=4G) ;;
  esac
  run "$work/free" none "${options[@]}" || fail "$mode without a limit ended with $?"
  for limit in 8192 61440 204800; do
    run "$work/set" "$limit" "${options[@]}"
    rc=$?
    [ "$rc" = 0 ] || fail "$mode under ulimit -v $limit ended with $rc: $(cat "$work/err.txt")"
    for f in ADDRESS.ADR ADDRESS.A1 ADDRESS.A2 ADDRESS.A3 ADDRESS.A4 ADDRESS.A5 ADDRESS.A6 ADDRESS.A7; do
      cmp -s "$work/set/$f" "$work/free/$f" || fail "$mode under ulimit -v $limit: $f differs from the run without a limit"
    done
    left=$(ls "$work/set" | grep -v '^ADDRESS\.A\(DR\|[1-7]\)$')
    [ -z "$left" ] || fail "$mode under ulimit -v $limit left: $left"
  done
done
echo "PASS: rebuild, purge and a 4G budget under 8, 60 and 200 MiB address-space limits give the files of an unlimited run"
exit 0
