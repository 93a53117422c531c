#!/usr/bin/env bash
# Whole-run benchmark: times `adrfix --batch` (rebuild only) and
# `adrfix --batch --purge` on generated Address data files.
#
# Usage: bench/run_recovery_bench.sh [BUILD_DIR]      (default: build)
#
# Environment:
#   SIZES="100000 1000000"   address records per generated file
#   SEED=1                   make_sample seed
#   DELETED=10               per cent of the records deleted
#   BENCH_DIR=/tmp           where the work directory is made (needs about
#                            1.5 GB free for a million records)
#   VERIFY=1                 after each run, check the files with the
#                            independent reader tests/e2e/address_files.py
#                            (slow: minutes for a million records)
#
# Every run works on a fresh copy of the generated file and its old (damaged)
# index files. Wall time and peak memory come from /usr/bin/time -v when it is
# present; otherwise only the wall time is measured, with bash's clock.
# Not run by `make test`.
set -u
. "$(dirname "$0")/bench_lib.bash"

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
sizes=${SIZES:-"100000 1000000"}
seed=${SEED:-1}
deleted=${DELETED:-10}
verify=${VERIFY:-0}

prog="$build/adrfix"
gen="$build/make_sample"
bench_tools "$build"

work=$(bench_work bench) || exit 1
trap 'rm -rf "$work"' EXIT

gnu_time=
if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

# Runs "$@" and sets $wall (seconds) and $peak (MB, or "-"); $rc is its exit code.
measure() {
  local log="$work/time.txt"
  if [ -n "$gnu_time" ]; then
    "$gnu_time" -v -o "$log" "$@" >"$work/out.txt" 2>"$work/err.txt"
    rc=$?
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$log")
    peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$log")
  else
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/out.txt" 2>"$work/err.txt"
    rc=$?
    end=$(date +%s.%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    peak=-
  fi
}

failed=0
rows=()
row() { rows+=("$(printf '%-10s %-16s %9s %10s %5s  %s' "$@")"); }

for n in $sizes; do
  src="$work/src-$n"
  mkdir -p "$src"
  measure "$gen" --records "$n" --seed "$seed" --deleted "$deleted" --damage "$src/ADDRESS.ADR"
  [ "$rc" -eq 0 ] || { cat "$work/err.txt" >&2; echo "make_sample failed" >&2; exit 1; }
  slots=$(( $(stat -c %s "$src/ADDRESS.ADR") / 384 - 1 ))
  row "$n" "make_sample" "$wall" "$peak" "$rc" "$slots record slots"

  for mode in rebuild purge; do
    run="$work/run-$n-$mode"
    mkdir -p "$run"
    cp "$src"/ADDRESS.* "$run/"
    opts=(--batch)
    [ "$mode" = purge ] && opts+=(--purge)
    measure "$prog" "${opts[@]}" "$run/ADDRESS.ADR"
    note=$(grep -m1 -F Copied "$work/out.txt" | tr -s " " | cut -c1-70)
    if [ "$rc" -ne 0 ]; then
      failed=1
      note="FAILED: $(tail -n1 "$work/err.txt" | cut -c1-60)"
    elif [ "$verify" = 1 ]; then
      if [ "$mode" = purge ]; then
        python3 "$here/../tests/e2e/address_files.py" --purged-from "$src/ADDRESS.ADR" \
          "$run/ADDRESS.ADR" >"$work/verify.txt" && note="${note:+$note }verified" || { note="VERIFY FAILED"; failed=1; }
      else
        python3 "$here/../tests/e2e/address_files.py" "$run/ADDRESS.ADR" \
          >"$work/verify.txt" && note="${note:+$note }verified" || { note="VERIFY FAILED"; failed=1; }
      fi
    fi
    row "$n" "adrfix $mode" "$wall" "$peak" "$rc" "$note"
    rm -rf "$run"
  done
  rm -rf "$src"
done

echo
printf '%-10s %-16s %9s %10s %5s  %s\n' records run "wall s" "peak MB" exit note
printf '%-10s %-16s %9s %10s %5s  %s\n' ---------- ---------------- --------- ---------- ----- ----
printf '%s\n' "${rows[@]}"
exit "$failed"
