#!/usr/bin/env bash
# --backup keeps the old set, and the README's restore brings it back:
#   1. a purge with --backup (relative path, run from another directory):
#      NAME.OLD/ holds the eight old files byte for byte with their modes,
#      hard links; the line on standard output names it;
#   2. restored with the README's command, the set is the old one again,
#      byte for byte, modes too, and --check finds it consistent;
#   3. NAME.OLD planted as a link to a directory elsewhere: the run keeps
#      the files in NAME.OLD.1/ and writes nothing through the link;
#   3b. the interactive program (headless) keeps them too and says where;
#   4. a backup directory on another file system (a tmpfs; needs root):
#      copies with their modes;
#   5. a backup directory that cannot be made: exit 5, the reason, the set
#      and the directory as they were.
# Usage: backup_restore.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: backup_restore.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
. "$here/mount_lib.bash"
require_commands cmp stat
require_executable prog program
require_sample_maker
mount_setup backup --optional

set_files="ADDRESS.ADR ADDRESS.A1 ADDRESS.A2 ADDRESS.A3 ADDRESS.A4 ADDRESS.A5 ADDRESS.A6 ADDRESS.A7"
mkdir "$work/data" "$work/cwd" "$work/outside"
"$build/make_sample" --records 2000 --seed 4 --deleted 15 "$work/data/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
"$prog" --batch --quiet "$work/data/ADDRESS.ADR" >/dev/null 2>&1 || fail "the first rebuild failed"
chmod 640 "$work/data/ADDRESS.ADR"
chmod 604 "$work/data/ADDRESS.A3"

# same_set DIR REF WHAT: DIR holds the files of REF, same bytes, same modes.
same_set() {
  local f
  for f in $set_files; do
    cmp -s "$1/$f" "$2/$f" || fail "$3: $f differs from the old one"
    [ "$(stat -c %a "$1/$f")" = "$(stat -c %a "$2/$f")" ] ||
      fail "$3: $f has mode $(stat -c %a "$1/$f"), the old one $(stat -c %a "$2/$f")"
  done
}
mkdir "$work/ref"
cp -p "$work/data"/ADDRESS.* "$work/ref/"

# 1. The purge keeps the old files.
(cd "$work/cwd" && "$prog" --batch --purge --backup ../data/ADDRESS.ADR) >"$work/out.txt" 2>&1 ||
  { cat "$work/out.txt"; fail "the purge with --backup failed"; }
grep -qx "The old files are kept in $work/data/ADDRESS.OLD/" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "the run does not say where it kept the old files"; }
[ "$(ls "$work/data/ADDRESS.OLD" | tr '\n' ' ')" = "ADDRESS.A1 ADDRESS.A2 ADDRESS.A3 ADDRESS.A4 ADDRESS.A5 ADDRESS.A6 ADDRESS.A7 ADDRESS.ADR " ] ||
  fail "ADDRESS.OLD holds: $(ls "$work/data/ADDRESS.OLD" | tr '\n' ' ')"
same_set "$work/data/ADDRESS.OLD" "$work/ref" "the backup"
[ "$(stat -c %h "$work/data/ADDRESS.OLD/ADDRESS.ADR")" = 1 ] || fail "the kept data file still has another name"
cmp -s "$work/data/ADDRESS.ADR" "$work/ref/ADDRESS.ADR" && fail "the purge did not change the data file"
echo "purge: the old set kept in ADDRESS.OLD/"

# 2. The restore of the README.
(cd "$work/data" && mv ADDRESS.OLD/* . && rmdir ADDRESS.OLD) || fail "the restore failed"
same_set "$work/data" "$work/ref" "the restored set"
"$prog" --check "$work/data/ADDRESS.ADR" >"$work/check.txt" 2>&1 ||
  { cat "$work/check.txt"; fail "--check does not find the restored set consistent"; }
[ "$(ls -A "$work/data" | tr '\n' ' ')" = "ADDRESS.A1 ADDRESS.A2 ADDRESS.A3 ADDRESS.A4 ADDRESS.A5 ADDRESS.A6 ADDRESS.A7 ADDRESS.ADR " ] ||
  fail "left after the restore: $(ls -A "$work/data" | tr '\n' ' ')"
echo "restore: the old set back, byte for byte, consistent"

# 3. A planted link under the default name.
ln -s "$work/outside" "$work/data/ADDRESS.OLD"
"$prog" --batch --backup "$work/data/ADDRESS.ADR" >"$work/out.txt" 2>&1 ||
  { cat "$work/out.txt"; fail "the rebuild beside a planted link failed"; }
grep -qx "The old files are kept in $work/data/ADDRESS.OLD.1/" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "the run did not take ADDRESS.OLD.1"; }
[ -z "$(ls -A "$work/outside")" ] || fail "written through the planted link: $(ls -A "$work/outside")"
[ "$(readlink "$work/data/ADDRESS.OLD")" = "$work/outside" ] || fail "the planted link was changed"
for i in 1 2 3 4 5 6 7; do
  cmp -s "$work/data/ADDRESS.OLD.1/ADDRESS.A$i" "$work/ref/ADDRESS.A$i" ||
    fail "ADDRESS.OLD.1/ADDRESS.A$i is not the old index file"
done
[ -e "$work/data/ADDRESS.OLD.1/ADDRESS.ADR" ] && fail "a rebuild, which leaves the data file, kept it too"
rm -rf "$work/data/ADDRESS.OLD" "$work/data/ADDRESS.OLD.1"
echo "planted link: left alone, the files kept in ADDRESS.OLD.1/"

# 3b. The interactive program (headless): a purge with --backup says where
#     it kept the files once its screen is closed.
cp -p "$work/data"/ADDRESS.* "$work/ref/"
printf 'Enter | "y" Enter | Enter\n' >"$work/keys.txt"
(cd "$work/data" && "$prog" --headless --keys="$work/keys.txt" --backup) >"$work/out.txt" 2>&1 ||
  { cat "$work/out.txt"; fail "the interactive purge with --backup failed"; }
grep -qx "The old files are kept in $work/data/ADDRESS.OLD/" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "the interactive run does not say where it kept the old files"; }
same_set "$work/data/ADDRESS.OLD" "$work/ref" "the interactive run's backup"
rm -rf "$work/data/ADDRESS.OLD"
echo "interactive: the old set kept, the line after the screen"

# 4. Another file system: copies.
if [ "$can_mount" = 1 ]; then
  mount_tmpfs "$work/other" 16m
  cp -p "$work/data"/ADDRESS.* "$work/ref/"
  "$prog" --batch --quiet --purge --backup="$work/other/kept" "$work/data/ADDRESS.ADR" >"$work/out.txt" 2>&1 ||
    { cat "$work/out.txt"; fail "the purge with a backup on a tmpfs failed"; }
  same_set "$work/other/kept" "$work/ref" "the copied backup"
  echo "another file system: copies with their modes"
else
  echo "another file system: skipped ($mount_refused)"
fi

# 5. A backup directory that cannot be made.
rm -rf "$work/ref" && mkdir "$work/ref" && cp -p "$work/data"/ADDRESS.* "$work/ref/"
"$prog" --batch --quiet --purge --backup="$work/missing/kept" "$work/data/ADDRESS.ADR" >"$work/out.txt" 2>&1
rc=$?
[ "$rc" = 5 ] || { cat "$work/out.txt"; fail "a backup that cannot be made ended with $rc, not 5"; }
grep -q "^adrfix: $work/missing/kept: cannot make the directory for the old files; the old files are unchanged (" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "the failure line does not say what happened"; }
same_set "$work/data" "$work/ref" "after the refused backup"
[ "$(ls -A "$work/data" | wc -l)" = 8 ] || fail "left in the directory: $(ls -A "$work/data" | tr '\n' ' ')"
echo "a backup that cannot be made: exit 5, the set unchanged"

echo "PASS: the old set kept, restored, and never written through a planted link"
exit 0
