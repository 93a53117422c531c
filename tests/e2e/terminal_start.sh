#!/usr/bin/env bash
# The program on a real terminal: tmux, an 80 x 25 window, TERM=xterm-256color.
# Waits for the first screen (the file picker of an empty directory, on the
# alternate screen, with mouse reporting on), leaves it with Esc, answers the
# "cannot open" box with Enter, and checks that the program ended with exit
# code 0 and gave the terminal back: the normal screen with what was on it
# before, mouse reporting off, the cursor visible.
#
# Usage: terminal_start.sh ADRFIX_BIN [BUILD_DIR]
set -u

prog=${1:?usage: terminal_start.sh ADRFIX_BIN [BUILD_DIR]}

if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed"
  exit 0
fi
if [ ! -x "$prog" ]; then
  echo "FAIL: no program at $prog"
  exit 1
fi
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")

work=$(mktemp -d /tmp/adrfix-e2e-terminal.XXXXXX)
sock="adrfix-e2e-$$"
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tmx kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  tmx capture-pane -p -t e2e 2>/dev/null
  echo "---"
  exit 1
}

# Polls a condition for up to 10 seconds.
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  return 1
}

flag() { tmx display-message -p -t e2e "#{$1}" 2>/dev/null; }

# The pane prints a mark on the normal screen, runs the program, records its
# exit code and prints a second mark; then it stays open to be looked at.
cat >"$work/run.sh" <<EOF
echo BEFORE-MARK
TERM=xterm-256color "$prog"
echo "EXIT=\$?" > "$work/exit.txt"
echo AFTER-MARK
exec sleep 60
EOF

tmx new-session -d -s e2e -x 80 -y 25 -c "$work" "sh $work/run.sh" || fail "tmux did not start"

# The first screen: the alternate screen is on and shows the file picker.
first_screen() {
  [ "$(flag alternate_on)" = 1 ] || return 1
  tmx capture-pane -p -t e2e 2>/dev/null | grep -q '\.ADR'
}
wait_for first_screen || fail "no first screen appeared"
[ "$(flag mouse_sgr_flag)" = 1 ] || fail "SGR mouse reporting is not on while the program runs"

tmx send-keys -t e2e Escape
wait_for 'tmx capture-pane -p -t e2e | grep -q "Check if Any Files Are Missing"' ||
  fail "Esc in the picker did not give the cannot-open box"
tmx send-keys -t e2e Enter
wait_for '[ -s "$work/exit.txt" ]' || fail "the program did not end after Esc and Enter"
result=$(cat "$work/exit.txt")
[ "$result" = "EXIT=0" ] || fail "the program ended with $result, expected EXIT=0"

wait_for 'tmx capture-pane -p -t e2e | grep -q AFTER-MARK' || fail "the shell did not go on"
screen=$(tmx capture-pane -p -t e2e)
printf '%s\n' "$screen" | grep -q BEFORE-MARK || fail "the normal screen did not come back"
[ "$(flag alternate_on)" = 0 ] || fail "the alternate screen is still on"
[ "$(flag mouse_any_flag)" = 0 ] || fail "mouse reporting is still on"
[ "$(flag mouse_sgr_flag)" = 0 ] || fail "SGR mouse reporting is still on"
[ "$(flag cursor_flag)" = 1 ] || fail "the cursor is still hidden"

echo "PASS: picker shown, Esc and Enter ended the program with 0, terminal restored"
exit 0
