# Small file systems of a check's own, for the checks that need a real full
# disk or a read-only mount; sourced after tmux_lib.bash, not run:
#   . "$here/tmux_lib.bash"; . "$here/mount_lib.bash"
#   mount_setup NAME      # instead of e2e_setup
#
# Mounting needs root (or the privilege to mount); without it the check is
# reported as skipped. Every file system mounted here is unmounted when the
# script exits, before the work directory goes.

# mount_setup NAME [--optional]: e2e_setup, then skips unless a tmpfs can
# be mounted. With --optional it goes on either way, and can_mount says
# (1 or 0) whether mounting works.
mount_setup() {
  e2e_setup "$1"
  mounts=()
  trap 'unmount_all; e2e_cleanup' EXIT
  mkdir "$work/probe"
  can_mount=0
  if mount -t tmpfs -o size=64k tmpfs "$work/probe" 2>/dev/null; then
    can_mount=1
    mounts+=("$work/probe")
  elif [ "${2:-}" != --optional ]; then
    skip "$mount_refused"
  fi
}
mount_refused="cannot mount a tmpfs here (needs root and the privilege to mount)"

# mount_tmpfs DIR SIZE: a fresh tmpfs of SIZE (as mount's size=) at DIR.
mount_tmpfs() {
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2,mode=0755" tmpfs "$1" || fail "cannot mount a tmpfs at $1"
  mounts+=("$1")
}

# remount_read_only DIR: the file system at DIR is read-only from now on.
remount_read_only() {
  mount -o remount,ro "$1" || fail "cannot remount $1 read-only"
}

unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null
  done
  mounts=()
}

# free_pages DIR: the blocks of DIR's file system that are still free, in
# units of its block size (a page on tmpfs).
free_pages() { stat -f -c %a "$1"; }
block_size() { stat -f -c %S "$1"; }

# leave_free DIR PAGES: fills DIR's file system with the file DIR/filler
# until exactly PAGES blocks are free.
leave_free() {
  local now
  now=$(free_pages "$1")
  [ "$now" -ge "$2" ] || fail "only $now blocks free at $1, $2 wanted"
  head -c $(( (now - $2) * $(block_size "$1") )) /dev/zero >"$1/filler" ||
    fail "cannot fill $1"
  [ "$(free_pages "$1")" -eq "$2" ] || fail "$(free_pages "$1") blocks free at $1 after filling, $2 wanted"
}

# pages_of BLOCK FILE...: the blocks of BLOCK bytes the files take.
pages_of() {
  local block=$1 total=0 f size
  shift
  for f in "$@"; do
    size=$(stat -c %s "$f")
    total=$(( total + (size + block - 1) / block ))
  done
  echo "$total"
}

# old_set_and_needs PROG BUILD: $work/old holds the old set (a sample whose
# index files a first rebuild made sound); $work/roomy-purge and
# $work/roomy-rebuild what a purge and a rebuild leave on a roomy disk.
# Sets block (bytes), set_pages (the old set) and need_purge, need_rebuild
# (the blocks of the new files each run makes).
old_set_and_needs() {
  local prog=$1 build=$2 mode
  mkdir "$work/old"
  "$build/make_sample" --records 3000 --seed 3 --deleted 20 "$work/old/ADDRESS.ADR" >/dev/null ||
    fail "make_sample failed"
  "$prog" --batch --quiet "$work/old/ADDRESS.ADR" >/dev/null 2>&1 || fail "the first rebuild failed"
  for mode in purge rebuild; do
    mkdir "$work/roomy-$mode"
    cp "$work/old/"* "$work/roomy-$mode/"
    "$prog" --batch --quiet $([ $mode = purge ] && echo --purge) "$work/roomy-$mode/ADDRESS.ADR" \
      >/dev/null 2>&1 || fail "the $mode on a roomy disk failed"
  done
  block=$(block_size "$work/probe")
  need_purge=$(pages_of "$block" "$work/roomy-purge/"ADDRESS.*)
  need_rebuild=$(pages_of "$block" "$work/roomy-rebuild/"ADDRESS.A?)
  set_pages=$(pages_of "$block" "$work/old/"ADDRESS.*)
  echo "blocks of $block bytes: old set $set_pages, new files of a purge $need_purge, of a rebuild $need_rebuild"
}

# full_disk DISK FREE [INODES]: a tmpfs at DISK whose directory DISK/set
# holds a copy of the old set, with FREE blocks left free, and with INODES
# given, that many files more that can be made there.
full_disk() {
  # In use: the root, set/, the set's files and the filler.
  local inodes=${3:+,nr_inodes=$(( 2 + $(ls "$work/old" | wc -l) + 1 + $3 ))}
  mount_tmpfs "$1" $(( (set_pages + $2 + 64) * block ))$inodes
  mkdir "$1/set"
  cp "$work/old/"* "$1/set/"
  leave_free "$1" "$2"
  if [ -n "${3:-}" ]; then
    [ "$(free_inodes "$1")" -eq "$3" ] || fail "$(free_inodes "$1") files can be made at $1, $3 wanted"
  fi
}
free_inodes() { stat -f -c %d "$1"; }

# expect_set DIR MODEL WHAT: DIR holds the files of the directory MODEL byte
# for byte (a set ADDRESS.ADR, ADDRESS.A1 .. A7) and nothing else.
expect_set() {
  local extra f
  extra=$(ls -A "$1" | grep -v -x -e ADDRESS.ADR -e 'ADDRESS.A[1-7]')
  [ -z "$extra" ] || fail "$3 left: $(echo $extra)"
  for f in "$2/"*; do
    cmp -s "$f" "$1/$(basename "$f")" || fail "$3: $(basename "$f") differs from $(basename "$2")/"
  done
}
