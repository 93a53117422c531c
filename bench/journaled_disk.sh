#!/usr/bin/env bash
# A whole-run benchmark on a journaled ext4 made for the occasion, on the
# same disk.
#
# Where the file system under BENCH_DIR has no journal (as on some virtual
# machines), ext4 discards a deleted file's blocks inside the unlink that
# frees them, so the deletion of the old files after a commit is waited
# for; on a journaled ext4 mounted with `discard` the same discards are
# issued by the journal's commit instead. This runs a benchmark of this
# directory that works under BENCH_DIR (compare, disk_floor.sh) on a
# journaled ext4 in an image file, mounted with `discard` through a loop
# device with direct I/O (one page cache, the mounted file system's, and
# its writes go to the disk the image is on).
#
#   sudo bench/journaled_disk.sh compare [BUILD_DIR]     (root: losetup, mount)
#   sudo bench/journaled_disk.sh disk_floor.sh [BUILD_DIR]
#
# The benchmark's own variables apply (SIZES, CORES, ROUNDS, ...), and:
#   IMAGE_DIR=/var/tmp   where the image file is made (on the disk measured)
#   IMAGE_SIZE=8G        its size: a million records need about 2 GB
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:?which benchmark: compare or disk_floor.sh}
build=${2:-build}
[ -x "$here/$bench" ] || { echo "no benchmark $here/$bench" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || { echo "needs root (losetup, mount)" >&2; exit 1; }
for tool in losetup mkfs.ext4 mount umount; do
  command -v "$tool" >/dev/null || { echo "no $tool" >&2; exit 1; }
done

image=$(mktemp "${IMAGE_DIR:-/var/tmp}/adrfix-journaled.XXXXXX")
mnt=$(mktemp -d /tmp/adrfix-journaled-mnt.XXXXXX)
loop=""
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -f "$image"
  rmdir "$mnt"
}
trap cleanup EXIT

fallocate -l "${IMAGE_SIZE:-8G}" "$image"
mkfs.ext4 -q -F "$image"
loop=$(losetup -f --show --direct-io=on "$image")
mount -o discard "$loop" "$mnt"
echo "journaled ext4 on $loop ($(findmnt -no OPTIONS "$mnt")), image $image"

BENCH_DIR=$mnt "$here/$bench" "$build"
