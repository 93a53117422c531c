#!/usr/bin/env bash
# The built program on read-only mounts: a tmpfs remounted read-only, and a
# directory of the work disk bind-mounted read-only. On each:
#   - --check of a sound set reports it consistent (exit 0), of a damaged
#     set the damage (exit 6);
#   - --batch and --batch --purge refuse with exit 1 and one line on stderr
#     that gives the system's reason (a read-only file system), also where
#     a lock file was left before the mount became read-only (the lock can
#     be had, the files cannot be written);
#   - nothing changes: every file is as it was, nothing is added.
#
# Needs root (mount); skipped otherwise.
# Usage: read_only_mount.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: read_only_mount.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
. "$here/mount_lib.bash"
require_commands cmp
require_executable prog program
require_sample_maker
mount_setup read-only

# The sets: sound (a first rebuild made its indexes), damaged (garbage, cut
# short and missing index files), and sound with a lock file beside it.
mkdir -p "$work/sets/sound" "$work/sets/damaged"
"$build/make_sample" --records 1500 --seed 4 --deleted 20 "$work/sets/sound/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
"$prog" --batch --quiet "$work/sets/sound/ADDRESS.ADR" >/dev/null 2>&1 || fail "the first rebuild failed"
"$build/make_sample" --records 500 --seed 2 --damage "$work/sets/damaged/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
cp -r "$work/sets/sound" "$work/sets/locked"
: >"$work/sets/locked/MXFIX.LCK"

# same_as_before MOUNT WHAT: every set under MOUNT is its model byte for
# byte, and nothing was added.
same_as_before() {
  local set f
  for set in sound damaged locked; do
    [ "$(ls -A "$1/$set")" = "$(ls -A "$work/sets/$set")" ] ||
      fail "$2: the files of $set are now: $(ls -A "$1/$set" | tr '\n' ' ')"
    for f in "$work/sets/$set/"*; do
      cmp -s "$f" "$1/$set/$(basename "$f")" || fail "$2: $set/$(basename "$f") changed"
    done
  done
}

# expect_run MOUNT WHAT CODE REGEX ARG...: the program with ARG... ends with
# CODE; with CODE 0 or 6 the last line of stdout matches REGEX, else stderr
# is the one line REGEX.
expect_run() {
  local mount=$1 what=$2 code=$3 regex=$4
  shift 4
  (cd "$work" && exec "$prog" "$@" >"$work/out" 2>"$work/err")
  local got=$?
  [ "$got" -eq "$code" ] || fail "$what: exit $got, expected $code; stderr: $(cat "$work/err")"
  if [ "$code" -eq 0 ] || [ "$code" -eq 6 ]; then
    tail -1 "$work/out" | grep -qE -- "$regex" || fail "$what: stdout ends: $(tail -1 "$work/out")"
  else
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$what: stderr is not one line: $(cat "$work/err")"
    grep -qE -- "$regex" "$work/err" || fail "$what: stderr does not say /$regex/: $(cat "$work/err")"
  fi
  echo "  $what: exit $got: $( ([ "$code" -eq 0 ] || [ "$code" -eq 6 ]) && tail -1 "$work/out" || cat "$work/err")"
}

check_mount() {   # check_mount MOUNT KIND
  local m=$1 kind=$2
  echo "$kind:"
  expect_run "$m" "--check of the sound set" 0 "^consistent: 7 index files checked$" --check "$m/sound/ADDRESS.ADR"
  expect_run "$m" "--check of the damaged set" 6 "^damage found: " --check "$m/damaged/ADDRESS.ADR"
  expect_run "$m" "--check beside a lock file" 0 "^consistent: 7 index files checked$" --check "$m/locked/ADDRESS.ADR"
  local purge
  for purge in "" --purge; do
    expect_run "$m" "--batch $purge" 1 \
      "^adrfix: $m/sound/: cannot be locked; nothing was changed \(.*Read-only file system\)$" \
      --batch $purge "$m/sound/ADDRESS.ADR"
    expect_run "$m" "--batch $purge beside a lock file" 1 \
      "^adrfix: $m/locked/.*\(.*Read-only file system\)$" --batch $purge "$m/locked/ADDRESS.ADR"
  done
  same_as_before "$m" "$kind"
}

# ---- A tmpfs remounted read-only ----
mount_tmpfs "$work/tmpfs" 16m
cp -r "$work/sets/"* "$work/tmpfs/"
remount_read_only "$work/tmpfs"
check_mount "$work/tmpfs" "tmpfs remounted read-only"

# ---- A directory of the work disk, bind-mounted read-only ----
mkdir "$work/bind" "$work/disk"
cp -r "$work/sets/"* "$work/disk/"
mount --bind "$work/disk" "$work/bind" || fail "cannot bind-mount $work/disk"
mounts+=("$work/bind")
mount -o remount,bind,ro "$work/bind" || fail "cannot make the bind mount read-only"
check_mount "$work/bind" "bind mount, read-only"

echo "PASS: read-only mounts are checked, and refused for a rebuild with the reason, nothing changed"
exit 0
