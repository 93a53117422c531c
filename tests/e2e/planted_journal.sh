#!/usr/bin/env bash
# Journals and files that someone else put at the program's own names in the
# data directory, met by the built program's rebuild (--batch) and check
# (--check). Each case starts from a consistent set ADDRESS.ADR with its
# seven index files, another set OTHER.ADR beside it and a file outside the
# directory, plants its journal (or a directory, pipe or link at a name of
# the program), runs the program, and asserts that nothing outside the set's
# own names changed, that the set is whole (--check finds it consistent, or
# the run was refused and every file of it is as it was), and the exit code
# and the message, which names the file to inspect or remove.
#
# The table: paths in a journal (absolute, ../, another set's names, a
# journal of an older format), a damaged journal (its checksum, anything
# after its end), one cut short while it was written (discarded, the run goes
# on), a journal that is a symbolic link, a hard link, a directory or a named
# pipe, a file to be renamed into the set that no run made (a link, a file
# with more names, another user's), and, as root, a journal owned by another
# user that would put that user's file in the data file's place.
# Usage: planted_journal.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: planted_journal.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands python3
require_executable prog program
require_sample_maker
work=$(mktemp -d /tmp/adrfix-e2e-planted.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

"$build/make_sample" --records 200 --seed 3 --deleted 20 "$work/ORIGINAL.ADR" >/dev/null ||
  { echo "FAIL: make_sample"; exit 1; }
"$build/make_sample" --records 50 --seed 4 "$work/OTHER.ADR" >/dev/null ||
  { echo "FAIL: make_sample"; exit 1; }
mkdir "$work/model"
cp "$work/ORIGINAL.ADR" "$work/model/ADDRESS.ADR"
cp "$work/OTHER.ADR" "$work/model/OTHER.ADR"
"$prog" --batch --quiet "$work/model/ADDRESS.ADR" >/dev/null 2>&1 &&
  "$prog" --batch --quiet "$work/model/OTHER.ADR" >/dev/null 2>&1 ||
  { echo "FAIL: the first rebuild of the model sets"; exit 1; }

# journal VERSION SETNAME ROLLBACK ENTRY...: a journal of this program's
# format on standard output, its checksum right (ENTRY is "ROLE old|none").
journal() {
  python3 - "$@" <<'EOF'
import sys
version, name, rollback, entries = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
text = "adrfix commit journal %s\nset %d %s\n" % (version, len(name.encode()), name)
for e in entries:
    text += "file %s\n" % e
h = 2166136261
for b in text.encode():
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
text += "end %d %08x\n" % (len(entries), h)
if rollback == "rollback":
    text += "rollback\n"
sys.stdout.write(text)
EOF
}

# old_journal FROM TO BACKUP: an entry of the journal format that held paths,
# its checksum right (what the program of that format carried out).
old_journal() {
  python3 - "$@" <<'EOF'
import sys
def name(n): return " %d %s" % (len(n.encode()), n)
text = "adrfix commit journal 1\nentry" + name(sys.argv[1]) + name(sys.argv[2]) + name(sys.argv[3]) + "\n"
h = 2166136261
for b in text.encode():
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
sys.stdout.write(text + "end 1 %08x\n" % h)
EOF
}

# snapshot DIR...: every entry below the directories: its name, kind, owner,
# links and bytes (or link target), one line each.
snapshot() {
  find "$@" -mindepth 1 -printf '%p %y %U %n %l\n' | sort
  find "$@" -mindepth 1 -type f -print0 | sort -z | xargs -0 -r sha256sum
}

all_ok=1
cases=0
failed() { echo "FAIL: $1: $2"; all_ok=0; }

# run_case NAME MODE EXIT MESSAGE PLANT: MODE batch or check; EXIT the code
# the run must end with; MESSAGE a regular expression the error output must
# match (empty: none is looked for); PLANT the shell code that plants the
# hostile files in $d (the data directory) and $out (outside it).
run_case() {
  local name=$1 mode=$2 want=$3 message=$4 plant=$5
  cases=$((cases + 1))
  local root="$work/case$cases"
  d="$root/data" out="$root/outside"
  mkdir -p "$d" "$out"
  chmod 755 "$root" "$d" "$out"
  cp -p "$work/model/"* "$d/"
  echo "outside the set" >"$out/victim"
  chmod 600 "$out/victim"
  eval "$plant" || { failed "$name" "the fixture could not be planted"; return; }
  # What must not change: everything outside the directory, the other set,
  # and (when the run is refused) the whole directory.
  local before_out before_set before_other
  before_out=$(snapshot "$out")
  before_other=$(cd "$d" && sha256sum OTHER.*)
  before_set=$(snapshot "$d")
  local code
  if [ "$mode" = batch ]; then
    (cd "$root" && exec "$prog" --batch --quiet "$d/ADDRESS.ADR") >"$root.out" 2>"$root.err"
  else
    (cd "$root" && exec "$prog" --check "$d/ADDRESS.ADR") >"$root.out" 2>"$root.err"
  fi
  code=$?
  [ "$code" -eq "$want" ] || failed "$name" "exit $code, not $want: $(head -3 "$root.err")"
  if [ -n "$message" ] && ! grep -qE -- "$message" "$root.err"; then
    failed "$name" "no message like '$message': $(head -3 "$root.err")"
  fi
  [ "$(snapshot "$out")" = "$before_out" ] || failed "$name" "a file outside the data directory changed"
  [ "$(cd "$d" && sha256sum OTHER.*)" = "$before_other" ] || failed "$name" "the other set changed"
  if [ "$want" -ne 0 ] || [ "$mode" = check ]; then
    [ "$(snapshot "$d")" = "$before_set" ] || failed "$name" "the refused run changed the data directory"
  fi
  # The set is whole: the old data file, byte for byte, and index files a
  # check finds consistent with it (a refused run: its files as they were).
  cmp -s "$d/ADDRESS.ADR" "$work/ORIGINAL.ADR" || failed "$name" "ADDRESS.ADR is not the old data file"
  if [ "$want" -eq 0 ]; then
    "$prog" --check "$d/ADDRESS.ADR" >"$root.check" 2>&1 ||
      failed "$name" "the set is not consistent: $(head -3 "$root.check")"
  else
    for i in 1 2 3 4 5 6 7; do
      cmp -s "$d/ADDRESS.A$i" "$work/model/ADDRESS.A$i" || failed "$name" "ADDRESS.A$i changed"
    done
  fi
  echo "case $cases: $name: exit $code: $(head -1 "$root.err" | sed "s|$root/||g")"
}

refused='MXFIX\.JNL: .*(inspect|remove)'
# ---- Paths in a journal of the format that held them ----
run_case "absolute path" batch 5 "$refused" \
  'old_journal "$out/victim" ADDRESS.A1 MXOLD.A-A >"$d/MXFIX.JNL"'
run_case "path with ../" batch 5 "$refused" \
  'old_journal data/../outside/victim ADDRESS.A1 MXOLD.A-A >"$d/MXFIX.JNL"'
run_case "another set's names" batch 5 "$refused" \
  'old_journal OTHER.A1 ADDRESS.A1 MXOLD.A-A >"$d/MXFIX.JNL"'
run_case "data file moved out" batch 5 "$refused" \
  'old_journal ADDRESS.ADR "$out/taken" "" >"$d/MXFIX.JNL"'
# ---- Journals of this format that name anything else ----
run_case "set name with a path" batch 5 "$refused" \
  'journal 2 ../outside/victim forward "0 old" >"$d/MXFIX.JNL"'
run_case "set name of no data file" batch 5 "$refused" \
  'journal 2 ADDRESS.A1 forward "0 old" >"$d/MXFIX.JNL"'
run_case "role out of range" batch 5 "$refused" \
  'journal 2 ADDRESS.ADR forward "0 old" "9 old" >"$d/MXFIX.JNL"'
run_case "role twice" batch 5 "$refused" \
  'journal 2 ADDRESS.ADR forward "1 old" "1 none" >"$d/MXFIX.JNL"'
run_case "data file without old file" batch 5 "$refused" \
  'journal 2 ADDRESS.ADR rollback "0 none" >"$d/MXFIX.JNL"'
run_case "bad checksum" batch 5 "$refused" \
  'journal 2 ADDRESS.ADR forward "0 old" "1 old" | sed "s/^end 2 ......../end 2 00000000/" >"$d/MXFIX.JNL"'
run_case "bytes after the end" batch 5 "$refused" \
  '{ journal 2 ADDRESS.ADR forward "1 old"; echo "file 2 old"; } >"$d/MXFIX.JNL"'
# Cut short while it was written (no whole end line): no old file had been
# touched, so it is discarded and the run goes on.
run_case "truncated" batch 0 "" \
  'journal 2 ADDRESS.ADR forward "0 old" "1 old" | head -c 40 >"$d/MXFIX.JNL"'
# ---- Journals that are no plain file of this user ----
run_case "symbolic link" batch 5 "$refused" \
  'journal 2 ADDRESS.ADR rollback "0 old" >"$out/j"; ln -s "$out/j" "$d/MXFIX.JNL"'
run_case "hard link" batch 5 "$refused" \
  'journal 2 ADDRESS.ADR rollback "0 old" >"$out/j"; ln "$out/j" "$d/MXFIX.JNL"'
run_case "directory" batch 5 "$refused" 'mkdir "$d/MXFIX.JNL"'
run_case "named pipe" batch 5 "$refused" 'mkfifo "$d/MXFIX.JNL"'
run_case "check of a named pipe" check 5 "$refused" 'mkfifo "$d/MXFIX.JNL"'
# A journal of this user's, and in its place a file it would rename into the
# set that no run made.
run_case "new file a link" batch 5 'MXFIX\.A-_: .*(inspect|remove)' \
  'journal 2 ADDRESS.ADR forward "0 old" >"$d/MXFIX.JNL"; ln -s "$out/victim" "$d/MXFIX.A-_"'
run_case "second name with a second link" batch 5 'MXOLD\.A-A: .*(inspect|remove)' \
  'journal 2 ADDRESS.ADR rollback "1 old" >"$d/MXFIX.JNL"; ln "$out/victim" "$d/MXOLD.A-A";
   ln "$out/victim" "$out/victim2"'
run_case "directory at a second name" batch 5 'MXOLD\.A-C: .*remove' 'mkdir "$d/MXOLD.A-C"'
run_case "named pipe at a second name" batch 5 'MXOLD\.A-_: .*remove' 'mkfifo "$d/MXOLD.A-_"'
if [ "$(id -u)" -eq 0 ]; then
  # Another user's journal that would put that user's file back as the
  # data file.
  run_case "another user's journal" batch 5 "$refused" \
    'journal 2 ADDRESS.ADR rollback "0 old" >"$d/MXFIX.JNL"; echo forged >"$d/MXOLD.A-_";
     chown nobody "$d/MXFIX.JNL" "$d/MXOLD.A-_"'
  run_case "another user's new file" batch 5 'MXFIX\.A-_: .*(inspect|remove)' \
    'journal 2 ADDRESS.ADR forward "0 old" >"$d/MXFIX.JNL"; echo forged >"$d/MXFIX.A-_";
     chown nobody "$d/MXFIX.A-_"'
  run_case "another user's journal, checked" check 5 "$refused" \
    'journal 2 ADDRESS.ADR rollback "0 old" >"$d/MXFIX.JNL"; echo forged >"$d/MXOLD.A-_";
     chown nobody "$d/MXFIX.JNL" "$d/MXOLD.A-_"'
else
  echo "SKIP (not root): another user's journal"
fi

echo "figures: planted cases=$cases"
[ "$all_ok" -eq 1 ] || exit 1
echo "PASS: every planted journal and name left the set whole and nothing outside it changed"
