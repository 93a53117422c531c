#!/usr/bin/env bash
# The cost of the set's commit and of a crowded data directory: a purge of a
# generated file, in an empty directory and in one that holds OTHERS other
# files, timed on fresh copies (the median of RUNS); with strace present,
# also the directory reads of one run (getdents64 calls, each reading about
# 32 KiB of names) and the rename window of one run: the time from the
# first rename of the commit to the last, and the syncs inside it.
#
# Usage: bench/commit_bench.sh [BUILD_DIR]            (default: build)
#
# Environment:
#   RECORDS=20000    address records in the generated file
#   OTHERS=100000    other files in the crowded directory
#   RUNS=3           runs of each kind (the median counts)
#   BENCH_DIR=/tmp   where the work directory is made
# Not run by `make test`.
set -u
. "$(dirname "$0")/bench_lib.bash"

build=${1:-build}
records=${RECORDS:-20000}
others=${OTHERS:-100000}
runs=${RUNS:-3}
prog="$build/adrfix"
bench_tools "$build"
command -v python3 >/dev/null || { echo "python3 is needed"; exit 1; }

work=$(bench_work commit-bench) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/set" "$work/empty" "$work/crowded"
"$build/make_sample" --records "$records" --seed 1 --deleted 10 "$work/set/ADDRESS.ADR" >/dev/null
"$prog" --batch --quiet "$work/set/ADDRESS.ADR" >/dev/null
python3 -c "
import sys
for i in range(int(sys.argv[2])): open('%s/F%07d.TXT' % (sys.argv[1], i), 'w').close()
" "$work/crowded" "$others"

# purge_ms DIR: one purge on a fresh copy of the set, in milliseconds.
purge_ms() {
  rm -f "$1"/ADDRESS.* "$1"/MXFIX.* "$1"/MXOLD.*
  cp "$work/set/"* "$1/"
  sync
  local start end
  start=$(date +%s%N)
  "$prog" --batch --quiet --purge "$1/ADDRESS.ADR" >/dev/null || echo "purge failed in $1" >&2
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for dir in empty crowded; do
  times=""
  for ((r = 0; r < runs; ++r)); do times="$times $(purge_ms "$work/$dir")"; done
  echo "$dir directory ($([ $dir = empty ] && echo 0 || echo "$others") other files): purge of $records records, median $(echo "$times" | median) ms (runs:$times)"
done

command -v strace >/dev/null || { echo "no strace: directory reads and rename window not measured"; exit 0; }
for dir in empty crowded; do
  rm -f "$work/$dir"/ADDRESS.*
  cp "$work/set/"* "$work/$dir/"
  strace -f -ttt -e trace=getdents64,rename,renameat,renameat2,fsync,fdatasync -o "$work/trace" \
    "$prog" --batch --quiet --purge "$work/$dir/ADDRESS.ADR" >/dev/null
  python3 - "$work/trace" "$dir" <<'EOF'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
stamp = lambda l: float(l.split()[1])
reads = sum(1 for l in lines if 'getdents64(' in l)
renames = [l for l in lines if re.search(r'\brename', l) and 'MXFIX.A-' in l]
if renames:
    first, last = stamp(renames[0]), stamp(renames[-1])
    syncs = sum(1 for l in lines if 'sync(' in l and first <= stamp(l) <= last)
    print("%s directory: %d getdents64 calls; %d renames in %.2f ms (under strace), %d syncs between them"
          % (sys.argv[2], reads, len(renames), (last - first) * 1000, syncs))
EOF
done
