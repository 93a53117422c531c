#!/usr/bin/env bash
# Links planted at the names the built program makes in a data directory:
# for each of the lock's old name MXFIX.LCK, the temporary names MXFIX.A-_,
# MXFIX.A-A .. MXFIX.A-G and the second names MXOLD.A-_, MXOLD.A-A ..
# MXOLD.A-G, a hard link and a symbolic link to a private file elsewhere
# (mode 0600; one of the user's own, and where the check runs as root one
# of another user's):
#   - --check changes nothing at all: the directory lists the same entries
#     (same inodes, links, modes, bytes) before and after;
#   - --batch --purge completes; the planted name is gone (a temporary or
#     second name is this set's own and a dead run's leftover) or, for
#     MXFIX.LCK, which no run makes any more, left exactly as it was;
# and after every run the private file keeps its mode, owner, bytes and
# time stamp, and --check finds the set consistent.
# Usage: planted_links.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: planted_links.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_executable prog program
require_sample_maker
work=$(mktemp -d "/tmp/adrfix-e2e-planted-links.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/set" "$work/outside"
"$build/make_sample" --records 300 --seed 8 --deleted 20 "$work/set/ADDRESS.ADR" >/dev/null ||
  fail "make_sample failed"
"$prog" --batch --quiet "$work/set/ADDRESS.ADR" >/dev/null 2>&1 || fail "the first rebuild failed"
owners=$(id -u)
[ "$(id -u)" -ne 0 ] || owners="$owners 65534"
for owner in $owners; do
  printf 'not the program'\''s to touch\n' >"$work/outside/private-$owner"
  chmod 0600 "$work/outside/private-$owner"
  chown "$owner" "$work/outside/private-$owner"
  touch -d '2001-02-03 04:05:06' "$work/outside/private-$owner"
done

# What must never change: mode, owner, group, bytes and time stamp.
victim_state() { stat -c '%a %u %g %s %Y' "$private"; md5sum <"$private"; }
# Every entry of the set's directory: inode, links, mode, size, name.
dir_state() { (cd "$work/set" && stat -c '%i %h %f %s %n' $(ls -A | sort)); }

names="MXFIX.LCK MXFIX.A-_ $(printf 'MXFIX.A-%s ' A B C D E F G) MXOLD.A-_ $(printf 'MXOLD.A-%s ' A B C D E F G)"
cases=0
for name in $names; do
  for kind_owner in $(for o in $owners; do echo hard:$o symbolic:$o; done); do
    kind=${kind_owner%%:*} owner=${kind_owner#*:}
    private="$work/outside/private-$owner"
    victim_before=$(victim_state)
    what="$kind link at $name to user $owner's file"
    if [ $kind = hard ]; then ln "$private" "$work/set/$name"; else ln -s "$private" "$work/set/$name"; fi

    before=$(dir_state)
    "$prog" --check "$work/set/ADDRESS.ADR" >"$work/out" 2>&1 ||
      { cat "$work/out"; fail "$what: --check does not find the set consistent"; }
    [ "$(dir_state)" = "$before" ] || fail "$what: --check changed the directory:
$(diff <(echo "$before") <(dir_state))"
    [ "$(victim_state)" = "$victim_before" ] || fail "$what: --check changed the private file: $(victim_state)"

    "$prog" --batch --quiet --purge "$work/set/ADDRESS.ADR" >"$work/out" 2>&1 ||
      { cat "$work/out"; fail "$what: the purge failed"; }
    [ "$(victim_state)" = "$victim_before" ] || fail "$what: the purge changed the private file: $(victim_state)"
    if [ "$name" = MXFIX.LCK ]; then
      [ "$(stat -c '%i %h' "$work/set/$name" 2>/dev/null)" = "$(echo "$before" | awk -v n="$name" '$5 == n { print $1, $2 }')" ] ||
        fail "$what: the purge changed or removed it"
      rm -f "$work/set/$name"
    else
      [ ! -e "$work/set/$name" ] && [ ! -L "$work/set/$name" ] || fail "$what: left after the purge"
    fi
    extra=$(ls -A "$work/set" | grep -v -x -e ADDRESS.ADR -e 'ADDRESS.A[1-7]')
    [ -z "$extra" ] || fail "$what: left beside the set: $(echo $extra)"
    "$prog" --check "$work/set/ADDRESS.ADR" >"$work/out" 2>&1 ||
      { cat "$work/out"; fail "$what: the set is not consistent after the purge"; }
    cases=$((cases + 1))
  done
done
echo "$cases planted links: --check changed nothing, the purge completed, the private file unchanged"
echo "PASS: a link at a name the program makes never reaches the file it leads to"
exit 0
