#!/usr/bin/env bash
# What the disk alone asks of a rebuild and of a purge: the time to read the
# data file from the file cache, to write the bytes a run must make durable
# and to delete the old files it replaces, each step alone, with no other
# work in between. A run overlaps some of them (a purge writes its copy
# while it reads, and files written at once share the disk), so their sum
# is a guide to what a run's disk work costs, not an exact bound; what a
# purge adds to a rebuild cannot be less than deleting the old data file,
# which comes after the commit.
#
# Usage: bench/disk_floor.sh [BUILD_DIR]        (default: build)
#
# Environment:
#   RECORDS=1000000   address records in the generated file
#   RUNS=3            measurements of each step (the median counts)
#   BENCH_DIR=/tmp    where the work directory is made (a million records
#                     need about 3 GB)
#
# The steps, each after `sync` and on fresh files:
#   read    one thread reading the data file from the file cache to its end
#   index   the seven rebuilt index files written at once, each fsynced
#   copy    the purged data file written and fsynced
#   delete  unlinking old files of the same sizes (with the file system's
#           discard, if it is mounted so, this is not free)
# It prints each step, the rebuild's steps one after another, and the two
# a purge adds: its copy and deleting the old data file.
# Not run by `make test`; nothing here asserts a figure.
set -u
. "$(dirname "$0")/bench_lib.bash"

build=${1:-build}
records=${RECORDS:-1000000}
runs=${RUNS:-3}
prog="$build/adrfix"
gen="$build/make_sample"
bench_tools "$build"

work=$(bench_work disk-floor) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/rebuilt" "$work/purged"
"$gen" --records "$records" --seed 1 --deleted 10 --damage "$work/rebuilt/ADDRESS.ADR" >/dev/null || exit 1
cp "$work/rebuilt/"* "$work/purged/"
"$prog" --batch "$work/rebuilt/ADDRESS.ADR" >/dev/null 2>&1 || { echo "rebuild failed" >&2; exit 1; }
"$prog" --batch --purge "$work/purged/ADDRESS.ADR" >/dev/null 2>&1 || { echo "purge failed" >&2; exit 1; }
indexes=("$work"/rebuilt/ADDRESS.A[1-7])
data="$work/rebuilt/ADDRESS.ADR"
purged="$work/purged/ADDRESS.ADR"

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Milliseconds of one command, started after the disk is quiet.
timed() {
  local start end
  sync
  start=$(now_ns)
  "$@"
  end=$(now_ns)
  echo $(( (end - start) / 1000000 ))
}

read_data() { cat "$data" >/dev/null; }
write_files() {   # SOURCE... : each written to a fresh file in $work/out, at once
  local f
  for f in "$@"; do dd if="$f" of="$work/out/${f##*/}" bs=1M conv=fsync status=none & done
  wait
}
delete_files() { rm -f "$work"/old/*; }
plant_old() {     # SOURCE... : files of the same sizes, on disk, to delete
  rm -rf "$work/old" && mkdir "$work/old"
  local f
  for f in "$@"; do cp "$f" "$work/old/${f##*/}"; done
  sync
}

step() {          # NAME COMMAND... : the median of $runs runs
  local name=$1 r
  shift
  : >"$work/times.txt"
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    case $name in
      delete-index) plant_old "${indexes[@]}" ;;
      delete-all) plant_old "${indexes[@]}" "$data" ;;
    esac
    timed "$@" >>"$work/times.txt"
  done
  median <"$work/times.txt"
}

cat "$data" >/dev/null   # in the file cache, as for the measured runs
read_ms=$(step read read_data)
index_ms=$(step index write_files "${indexes[@]}")
copy_ms=$(step copy write_files "$purged")
delete_index_ms=$(step delete-index delete_files)
delete_all_ms=$(step delete-all delete_files)
rm -rf "$work/out" "$work/old"

sizes() { du -cm "$@" | tail -1 | cut -f1; }
echo "records: $records, median of $runs runs each"
echo "read     $read_ms ms   data file, $(sizes "$data") MiB from the file cache"
echo "index    $index_ms ms   seven index files, $(sizes "${indexes[@]}") MiB, written and fsynced at once"
echo "copy     $copy_ms ms   purged data file, $(sizes "$purged") MiB, written and fsynced"
echo "delete   $delete_index_ms ms   seven old index files; $delete_all_ms ms with the old data file"
echo "rebuild's steps one after another  $((read_ms + index_ms + delete_index_ms)) ms"
echo "a purge adds: the copy $copy_ms ms, deleting the old data file $((delete_all_ms - delete_index_ms)) ms"
