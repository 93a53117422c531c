#!/usr/bin/env bash
# The reason after an interactive run that cannot do its job, on a real
# terminal (tmux, 80 x 25): a data directory the user may not write (as
# root the program runs as nobody; otherwise the directory and the file are
# made read-only). The box keeps its text; once the screen is closed the
# terminal shows the very line a batch run on the same file gives,
# "adrfix: FILE: what (Permission denied)", and the exit code is the batch
# run's too. Nothing in the directory changes.
#
# Usage: failure_reason_tmux.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: failure_reason_tmux.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}

. "$(dirname "$0")/tmux_lib.bash"
require_commands tmux
require_executable prog program
require_sample_maker
e2e_setup failure-reason

data="$work/data"
mkdir -p "$data"
"$build/make_sample" --records 300 "$data/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null 2>&1 || skip "setpriv is not installed"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$work" "$data"
  chmod 644 "$data/ADDRESS.ADR"
else
  as_user=()
  chmod 444 "$data/ADDRESS.ADR"
  chmod 555 "$data"
fi
listing() { (cd "$data" && ls -A && cksum -- *); }
before=$(listing)

"${as_user[@]}" "$prog" --batch --quiet "$data/ADDRESS.ADR" >/dev/null 2>"$work/batch.txt"
batch_code=$?
expected=$(cat "$work/batch.txt")
[ "$batch_code" != 0 ] || fail "the batch run did its job; the directory is writable for the user"
case $expected in
  "adrfix: "*"(Permission denied)") ;;
  *) fail "the batch run gave \"$expected\", not a permission problem" ;;
esac

joined() { tmx capture-pane -p -J -t e2e 2>/dev/null; }
start_pane "$data" 60 "${as_user[@]}" env LC_ALL=C.UTF-8 TERM=xterm-256color "$prog"
wait_for 'joined | grep -qF "F1 - Help"' || fail "the picker did not appear"
tmx send-keys -t e2e Enter
wait_for 'joined | grep -qF "* Check if Any Files Are Missing and That The Disk Is not Full *"' ||
  fail "the cannot-open box did not show"
joined | grep -qF -- "$expected" && fail "the reason was written while the screen showed"
tmx send-keys -t e2e Enter
wait_for '[ -s "$work/exit.txt" ]' || fail "the program did not end after the box"
[ "$(cat "$work/exit.txt")" = "EXIT=$batch_code" ] ||
  fail "the program ended with $(cat "$work/exit.txt"), the batch run with $batch_code"
wait_for 'joined | grep -qxF -- "$expected"' 5 || fail "the terminal does not show \"$expected\" after the screen"
[ "$(listing)" = "$before" ] || fail "the directory changed"

echo "PASS: after the box the terminal shows \"$expected\" and the program ends with $batch_code, as --batch"
exit 0
