# Scaffolding shared by the tmux checks; sourced, not run:
#   . "$(dirname "$0")/tmux_lib.bash"
#
# Each check runs the program in a pane of its own private tmux server (a
# socket named after the check and the shell's pid), in a fresh work
# directory under /tmp; both go away when the script exits.

# The exit code that ctest counts as "skipped" (the SKIP_RETURN_CODE of the
# whole-program tests).
skip_code=77

# skip REASON: ends the check as skipped.
skip() {
  echo "SKIP: $*"
  exit "$skip_code"
}

# require_commands CMD...: skips the check when a command is missing.
require_commands() {
  local cmd
  for cmd in "$@"; do
    if ! command -v "$cmd" >/dev/null 2>&1; then
      skip "$cmd is not installed"
    fi
  done
}

# require_executable VAR WHAT [HINT]: fails when the file named by $VAR is not
# executable ("FAIL: no WHAT at PATH HINT"), else makes $VAR an absolute path.
require_executable() {
  local -n exe_path=$1
  if [ ! -x "$exe_path" ]; then
    echo "FAIL: no $2 at $exe_path${3:+ $3}"
    exit 1
  fi
  exe_path=$(cd "$(dirname "$exe_path")" && pwd)/$(basename "$exe_path")
}

# require_sample_maker: fails when $build holds no sample generator.
require_sample_maker() {
  [ -x "$build/make_sample" ] || { echo "FAIL: no sample generator at $build/make_sample"; exit 1; }
}

# e2e_setup NAME: the work directory $work, the tmux socket $sock and the
# trap that removes both. With tmux_locale set, tmux runs with that LC_ALL.
e2e_setup() {
  work=$(mktemp -d "/tmp/adrfix-e2e-$1.XXXXXX")
  sock_base="adrfix-e2e-$1-$$"
  servers=()
  use_server
  trap e2e_cleanup EXIT
}

# use_server [NAME]: later tmux calls go to the server NAME of this check. A
# run that needs a clean server takes a new one: a new session right after a
# kill-server on the same socket can meet the old server still exiting.
use_server() {
  sock=$sock_base${1:+-$1}
  servers+=("$sock")
}

e2e_cleanup() {
  local s
  for s in "${servers[@]}"; do tmux -L "$s" kill-server >/dev/null 2>&1; done
  rm -rf "$work"
}

tmx() {
  if [ -n "${tmux_locale:-}" ]; then
    LC_ALL=$tmux_locale tmux -L "$sock" -f /dev/null "$@"
  else
    tmux -L "$sock" -f /dev/null "$@"
  fi
}

pane() { tmx capture-pane -p -t e2e 2>/dev/null; }
# on_screen TEXT: the pane shows TEXT now.
on_screen() { pane | grep -qF -- "$1"; }
flag() { tmx display-message -p -t e2e "#{$1}" 2>/dev/null; }

fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  pane
  echo "---"
  exit 1
}

# wait_for CONDITION [SECONDS]: polls the shell condition every 50 ms for up
# to SECONDS (10).
wait_for() {
  local i limit=$(( ${2:-10} * 20 ))
  for ((i = 0; i < limit; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# start_pane [--marks] DIR HOLD WORD...: session e2e, 80 x 25 (or
# $pane_cols x $pane_rows when they are set), whose pane runs
# the command WORD... in DIR, writes "EXIT=<code>" to $work/exit.txt and then
# stays open HOLD seconds to be looked at. With --marks the pane prints
# BEFORE-MARK on the normal screen before the command and AFTER-MARK after it.
start_pane() {
  local before=: after=:
  if [ "$1" = --marks ]; then
    before="echo BEFORE-MARK" after="echo AFTER-MARK"
    shift
  fi
  local dir=$1 hold=$2
  shift 2
  rm -f "$work/exit.txt"
  cat >"$work/run.sh" <<EOF
cd "$dir"
$before
$(printf '%q ' "$@")
echo "EXIT=\$?" > "$work/exit.txt"
$after
exec sleep $hold
EOF
  tmx new-session -d -s e2e -x "${pane_cols:-80}" -y "${pane_rows:-25}" -c "$dir" "sh $work/run.sh" ||
    fail "tmux did not start"
}

# resize_pane COLS ROWS: the window (and the program's terminal) takes that size.
resize_pane() { tmx resize-window -t e2e -x "$1" -y "$2" || fail "tmux did not resize the window"; }

# expect_exit_zero WHO EVENT: waits for the pane's command to end and fails
# unless it ended with exit code 0.
expect_exit_zero() {
  wait_for '[ -s "$work/exit.txt" ]' || fail "$1 did not end after $2"
  local result
  result=$(cat "$work/exit.txt")
  [ "$result" = "EXIT=0" ] || fail "$1 ended with $result, expected EXIT=0"
}

# expect_terminal_restored: after a --marks pane's command has ended, the
# normal screen is back with what was on it before, mouse reporting is off
# and the cursor is visible.
expect_terminal_restored() {
  wait_for 'pane | grep -q AFTER-MARK' || fail "the shell did not go on"
  pane | grep -q BEFORE-MARK || fail "the normal screen did not come back"
  [ "$(flag alternate_on)" = 0 ] || fail "the alternate screen is still on"
  [ "$(flag mouse_any_flag)" = 0 ] || fail "mouse reporting is still on"
  [ "$(flag mouse_sgr_flag)" = 0 ] || fail "SGR mouse reporting is still on"
  [ "$(flag cursor_flag)" = 1 ] || fail "the cursor is still hidden"
}
