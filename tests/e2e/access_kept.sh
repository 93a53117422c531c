#!/usr/bin/env bash
# The access of the old files is kept whole by the built program's --batch
# purge and rebuild: each new file has its old file's owner, group, mode,
# access control list and user.* attributes, where the old set holds
#   - a data file of mode 0600 that gives one other user read access through
#     its list (mask r--) and carries a user.* attribute;
#   - an index file whose list gives a group write access, with an attribute
#     of its own;
#   - an index file with the set-user-ID bit (not handed on: 0640 again);
#   - an index file without a list in a directory whose default list would
#     give every new file one (the new file has none, as the old one);
# and the rest plain. After each run --check finds the set consistent.
# Needs the acl and attr tools and a file system with access lists and user
# attributes under /tmp (skipped otherwise); owners other than the user's
# own only as root.
# Usage: access_kept.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: access_kept.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands setfacl getfacl setfattr getfattr
require_executable prog program
require_sample_maker
work=$(mktemp -d "/tmp/adrfix-e2e-access-kept.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

touch "$work/probe"
setfacl -m u:65534:r "$work/probe" 2>/dev/null || skip "no access control lists on the file system of /tmp"
setfattr -n user.probe -v 1 "$work/probe" 2>/dev/null || skip "no user attributes on the file system of /tmp"
rm "$work/probe"

other=65534
set="$work/set"
mkdir "$set"
"$build/make_sample" --records 400 --seed 9 --deleted 25 "$set/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
"$prog" --batch --quiet "$set/ADDRESS.ADR" >/dev/null 2>&1 || fail "the first rebuild failed"

chmod 0600 "$set/ADDRESS.ADR"
setfacl -m u:$other:r "$set/ADDRESS.ADR"
setfattr -n user.origin -v "branch office" "$set/ADDRESS.ADR"
chmod 0640 "$set/ADDRESS.A2"
setfacl -m g:$other:rw "$set/ADDRESS.A2"
setfattr -n user.note -v "second index" "$set/ADDRESS.A2"
chmod 4640 "$set/ADDRESS.A5"
chmod 0640 "$set/ADDRESS.A6"
setfacl -d -m u:$other:rwx "$set"
if [ "$(id -u)" -eq 0 ]; then
  chown $other:$other "$set/ADDRESS.ADR" "$set/ADDRESS.A2"
  chown 0:$other "$set/ADDRESS.A4"
fi

# access FILE: what must come out the same: owner, group, mode without the
# set-id bits, the whole access list and the user.* attributes.
access() {
  echo "$(stat -c '%u %g' "$1") $(( 0$(stat -c '%a' "$1") & 0777 ))"
  getfacl -c -p "$1" 2>/dev/null
  getfattr -d -m '^user\.' --absolute-names "$1" 2>/dev/null | grep -v '^# file:'
}
declare -A before
for f in "$set"/ADDRESS.*; do before[$f]=$(access "$f"); done

for mode in "--purge" ""; do
  "$prog" --batch --quiet $mode "$set/ADDRESS.ADR" >"$work/out" 2>&1 ||
    { cat "$work/out"; fail "--batch $mode failed"; }
  for f in "$set"/ADDRESS.*; do
    [ "$(access "$f")" = "${before[$f]}" ] || fail "--batch $mode: $(basename "$f") has another access:
$(diff <(echo "${before[$f]}") <(access "$f"))"
  done
  [ "$(stat -c '%a' "$set/ADDRESS.A5")" = 640 ] || fail "--batch $mode: the set-user-ID bit was handed on"
  getfacl -c -p "$set/ADDRESS.A6" | grep -q "user:$other" && fail "--batch $mode: ADDRESS.A6 has a list"
  "$prog" --check "$set/ADDRESS.ADR" >"$work/out" 2>&1 ||
    { cat "$work/out"; fail "--batch $mode: the set is not consistent"; }
  echo "--batch $mode: owners, modes, access lists and user attributes of the 8 files kept"
done
echo "PASS: the new files keep the old files' access whole"
exit 0
