#!/usr/bin/env bash
# A real full disk (a small tmpfs of the check's own, no injected fault)
# under --batch runs of the built program:
#   1. a purge with half the space its new files need, and 3. one with
#      exactly that space: a purge needs room for a second copy of the set
#      (a data file as large as the old one, index files as large as the
#      old ones), so both are refused before anything is written, with the
#      room needed and the room there;
#   2. a rebuild with half the space its new files need: the disk fills
#      during the pass (ENOSPC);
#   4. a rebuild with exactly the space of its new files: the disk fills
#      when the commit journal is written;
#   5. a purge with room for a second copy of the set: it completes, and
#      its files are those of the same purge on a roomy disk;
#   6. a purge and 7. a rebuild on a disk with room for the data but not
#      for all the new files (no inodes left).
# Every failing run ends with its exit code and one line on stderr that
# names the system's reason (or the room); the set under the final names is
# the old one byte for byte, no temporary file, journal, second name or
# empty error log is left, and the space is free again afterwards.
#
# Needs root (mount); skipped otherwise.
# Usage: full_disk.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: full_disk.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
. "$here/mount_lib.bash"
require_commands cmp
require_executable prog program
require_sample_maker
mount_setup full-disk

old_set_and_needs "$prog" "$build"

# full_run NAME MODE FREE CODE MESSAGE: a MODE run (purge or rebuild) on a
# disk with FREE blocks left beside the old set; it must end with CODE and,
# unless CODE is 0, with the one line MESSAGE (an extended regex) on stderr.
full_run() {
  local name=$1 mode=$2 free=$3 code=$4 message=$5 inodes=${6:-}
  local disk="$work/$name" set="$work/$name/set"
  full_disk "$disk" "$free" $inodes
  (cd "$set" && exec "$prog" --batch --quiet $([ "$mode" = purge ] && echo --purge) \
    "$set/ADDRESS.ADR" >"$work/$name.out" 2>"$work/$name.err")
  local got=$?
  [ "$got" -eq "$code" ] ||
    fail "$name: exit code $got, expected $code; stderr: $(cat "$work/$name.err")"
  if [ "$code" -eq 0 ]; then
    expect_set "$set" "$work/roomy-$mode" "$name"
  else
    [ "$(wc -l <"$work/$name.err")" -eq 1 ] ||
      fail "$name: stderr is not one line: $(cat "$work/$name.err")"
    grep -qE -- "$message" "$work/$name.err" ||
      fail "$name: stderr does not say /$message/: $(cat "$work/$name.err")"
    [ ! -s "$work/$name.out" ] || fail "$name: a failed run wrote to stdout: $(cat "$work/$name.out")"
    expect_set "$set" "$work/old" "$name"
    [ "$(free_pages "$disk")" -eq "$free" ] ||
      fail "$name: $(free_pages "$disk") blocks free afterwards, $free before"
    [ -z "$inodes" ] || [ "$(free_inodes "$disk")" -eq "$inodes" ] ||
      fail "$name: $(free_inodes "$disk") files can be made afterwards, $inodes before"
  fi
  echo "$name: $free blocks free -> exit $got: $(cat "$work/$name.err")"
  umount "$disk" || fail "cannot unmount $disk"
}

space='No space left on device'
no_room='not enough disk space for the new files \(need [0-9]+ MB, have [0-9]+ MB\)'
full_run purge-pass purge $((need_purge / 2)) 1 "^adrfix: $work/purge-pass/set/ADDRESS\.ADR: $no_room$"
full_run rebuild-pass rebuild $((need_rebuild / 2)) 2 \
  "^adrfix: $work/rebuild-pass/set/MXFIX\.A-[A-G]: fatal error 101 at record [0-9]+, MXIOERR\.OR could not be written \(.*$space\)$"
full_run purge-journal purge "$need_purge" 1 "^adrfix: $work/purge-journal/set/ADDRESS\.ADR: $no_room$"
full_run rebuild-journal rebuild "$need_rebuild" 5 "^adrfix: .*/MXFIX\.JNL: cannot write the commit journal; the old files are unchanged \($space\)$"
full_run purge-fits purge "$set_pages" 0 ""
# Room for the data, but only for three files more: three of the new files.
full_run purge-inodes purge $((need_purge * 2)) 2 \
  "^adrfix: $work/purge-inodes/set/MXFIX\.A-.: fatal error 5 at record 0, MXIOERR\.OR could not be written \(.*$space\)$" 3
full_run rebuild-inodes rebuild $((need_rebuild * 2)) 2 \
  "^adrfix: $work/rebuild-inodes/set/MXFIX\.A-[A-G]: fatal error 5 at record 0, MXIOERR\.OR could not be written \(.*$space\)$" 3

echo "PASS: a purge without room is refused up front; a full disk in the pass or at the journal leaves the old set whole and the space free"
exit 0
