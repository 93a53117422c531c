#!/usr/bin/env bash
# kill -9 at random moments of a purge of the real program, half of them
# while it gives its new files their names; after each kill the set must
# be whole (`--check` finds it consistent, or a replacement pending), and a
# rerun must leave a consistent set that has lost no live record: either the
# old data file byte for byte, or its compaction (address_files.py
# --purged-from), and no temporary file.
#
# A preloaded shim (libadrfix_slow_commit.so) makes every rename, link,
# delete and sync wait ADRFIX_SLOW_MS, so that the commit is a window a kill
# can hit. Prints a figures line: kills, kills in the commit, mixed sets,
# lost records, failed reruns.
#
# Usage: crash_kill.sh ADRFIX_BIN [BUILD_DIR] [KILLS] [SEED]
# The seed of the kill moments is printed first and again with the figures.
set -u

prog=${1:?usage: crash_kill.sh ADRFIX_BIN [BUILD_DIR] [KILLS] [SEED]}
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")
build=$(cd "${2:-$(dirname "$prog")}" && pwd)
kills=${3:-${CRASH_KILLS:-16}}
seed=${4:-${CRASH_SEED:-$$}}
RANDOM=$seed
# The seed first, so that a failing run can be replayed with CRASH_SEED.
echo "seed: $seed (replay: CRASH_SEED=$seed or the fourth argument)"
here=$(cd "$(dirname "$0")" && pwd)
reader="$here/../e2e/address_files.py"
shim="$build/libadrfix_slow_commit.so"
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; }
[ -x "$build/make_sample" ] || { echo "FAIL: no sample generator at $build/make_sample"; exit 1; }
[ -f "$shim" ] || { echo "FAIL: no shim at $shim"; exit 1; }

work=$(mktemp -d /tmp/adrfix-crash-XXXXXX)
trap 'rm -rf "$work"' EXIT
export ADRFIX_SLOW_MS=${ADRFIX_SLOW_MS:-8}
# The shim comes after the sanitizer runtime in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0

# The old set: a sample whose index files a first rebuild made sound.
mkdir "$work/pristine"
"$build/make_sample" --records "${CRASH_RECORDS:-1500}" --seed 7 --deleted 20 "$work/pristine/ADDRESS.ADR" \
  >/dev/null || { echo "FAIL: make_sample"; exit 1; }
(cd "$work" && "$prog" --batch "$work/pristine/ADDRESS.ADR" >/dev/null 2>&1) ||
  { echo "FAIL: the first rebuild"; exit 1; }

# How long the passes and the commit take under the shim, to spread the
# kills over them.
mkdir "$work/timing"
cp "$work/pristine/"* "$work/timing/"
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
start=$(now_ms)
(cd "$work/timing" && exec env LD_PRELOAD="$shim" "$prog" --batch --purge \
  "$work/timing/ADDRESS.ADR" >"$work/timing.out" 2>&1) &
pid=$!
until grep -q "Copied" "$work/timing.out" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null; do
  sleep 0.001
done
summary=$(now_ms)
wait "$pid" || { echo "FAIL: the timing run"; cat "$work/timing.out"; exit 1; }
end=$(now_ms)
pass_ms=$(( summary - start ))
commit_ms=$(( end - summary > 0 ? end - summary : 1 ))

in_commit=0 mixed=0 lost=0 rerun_failed=0 left=0 killed_done=0
for ((k = 1; k <= kills; ++k)); do
  dir="$work/run$k"
  mkdir "$dir"
  cp "$work/pristine/"* "$dir/"
  (cd "$dir" && exec env LD_PRELOAD="$shim" "$prog" --batch --purge "$dir/ADDRESS.ADR" \
    >"$dir.out" 2>&1) &
  pid=$!
  if (( k % 2 == 0 )); then
    # In the commit: once the summary is out, the renames follow.
    for ((w = 0; w < 4000; ++w)); do
      grep -q "Copied" "$dir.out" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.001
    done
    delay=$(( RANDOM % commit_ms ))
    in_commit=$((in_commit + 1))
  else
    delay=$(( RANDOM % (pass_ms > 0 ? pass_ms : 1) ))
  fi
  sleep "$(printf '0.%03d' "$delay")" 2>/dev/null || sleep 0.01
  kill -9 "$pid" 2>/dev/null || killed_done=$((killed_done + 1))
  wait "$pid" 2>/dev/null
  # The set as the kill left it, before anything repairs it.
  "$prog" --check "$dir/ADDRESS.ADR" >"$dir.check" 2>&1
  code=$?
  if [ "$code" -ne 0 ] && ! grep -q "replacement pending" "$dir.check"; then
    mixed=$((mixed + 1))
    echo "kill $k (delay ${delay} ms, $([ $((k % 2)) -eq 0 ] && echo commit || echo pass)): not a whole set:"
    sed 's/^/    /' "$dir.check" | head -12
  fi
  # The rerun finishes what the kill left and rebuilds the indexes.
  if ! (cd "$dir" && "$prog" --batch "$dir/ADDRESS.ADR" >"$dir.rerun" 2>&1); then
    rerun_failed=$((rerun_failed + 1))
    echo "kill $k: the rerun failed:"; sed 's/^/    /' "$dir.rerun" | head -5
  fi
  if ! cmp -s "$dir/ADDRESS.ADR" "$work/pristine/ADDRESS.ADR" &&
     ! python3 "$reader" --purged-from "$work/pristine/ADDRESS.ADR" "$dir/ADDRESS.ADR" \
       >"$dir.reader" 2>&1; then
    lost=$((lost + 1))
    echo "kill $k: the data file is neither the old one nor its compaction:"
    grep FAIL "$dir.reader" | head -3 | sed 's/^/    /'
  elif ! python3 "$reader" "$dir/ADDRESS.ADR" >"$dir.reader" 2>&1; then
    rerun_failed=$((rerun_failed + 1))
    echo "kill $k: the rerun left unsound index files"
  fi
  if ls "$dir" | grep -qiE '^(MXFIX|MXOLD)\.'; then
    left=$((left + 1))
    echo "kill $k: left behind: $(ls "$dir" | grep -iE '^(MXFIX|MXOLD)\.' | tr '\n' ' ')"
  fi
  rm -rf "$dir" "$dir".*
done

echo "figures: seed=$seed kills=$kills in_commit=$in_commit ended_before_kill=$killed_done mixed=$mixed lost=$lost rerun_failed=$rerun_failed left=$left (passes ${pass_ms} ms, commit ${commit_ms} ms, slow ${ADRFIX_SLOW_MS} ms)"
[ $((mixed + lost + rerun_failed + left)) -eq 0 ]
