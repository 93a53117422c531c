#!/usr/bin/env bash
# Every terminal (tmux, 80 x 25, the file picker of a directory with one data
# file), judged by the bytes the program sends (pipe-pane):
#   - under UTF-8 the frame goes out as UTF-8 box characters, with no switch
#     to the line-drawing set;
#   - under the C locale (ASCII) and under Latin-1 (ISO-8859-1, built with
#     localedef into the work directory) the frame is drawn with the
#     terminal's line-drawing set (ESC ( 0 ... "lqqk"), and no box character
#     goes out as UTF-8; under ASCII no byte above 7Fh goes out at all;
#   - TERM=dumb and an unknown TERM are refused with a message and exit code
#     1, and the screen is never taken over.
#
# Usage: charset_tmux.sh ADRFIX_BIN [BUILD_DIR]
set -u

prog=${1:?usage: charset_tmux.sh ADRFIX_BIN [BUILD_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.bash"
require_commands tmux localedef
require_executable prog program
tmux_locale=C.UTF-8
e2e_setup charset
: >"$work/ADDRESS.ADR"

mkdir "$work/locales"
localedef -c -i en_US -f ISO-8859-1 "$work/locales/en_US.ISO-8859-1" >"$work/localedef.txt" 2>&1
[ -d "$work/locales/en_US.ISO-8859-1" ] || fail "localedef could not build en_US.ISO-8859-1: $(cat "$work/localedef.txt")"

# show LOCALE: runs the program under LOCALE, records what it sends in
# $work/raw.bin, waits for the picker and leaves it.
show() {
  use_server "$1"
  rm -f "$work/raw.bin"
  start_pane "$work" 30 sh -c "sleep 0.5; exec env LOCPATH=$work/locales LC_ALL=$1 TERM=xterm-256color $prog"
  tmx pipe-pane -o -t e2e "cat >> $work/raw.bin" || fail "pipe-pane failed"
  wait_for 'pane | grep -q "ADDRESS\.ADR" || [ -s "$work/exit.txt" ]' || fail "no file picker under $1"
  sleep 0.2
  tmx send-keys -t e2e Escape
  wait_for 'pane | grep -q "Check if Any Files"' || fail "Esc did not leave the picker under $1"
  tmx send-keys -t e2e Enter
  expect_exit_zero "the program under $1" "Esc and Enter"
  tmx kill-server >/dev/null 2>&1
}
sent() { LC_ALL=C grep -c -a -P "$1" "$work/raw.bin"; }

show C.UTF-8
[ "$(sent '\xe2\x94[\x80-\xbf]')" -gt 0 ] || fail "no UTF-8 box character went out under UTF-8"
[ "$(sent '\x1b\(0')" = 0 ] || fail "the line-drawing set was used under UTF-8"

for locale in C en_US.ISO-8859-1; do
  show "$locale"
  [ "$(sent '\x1b\(0')" -gt 0 ] && [ "$(sent 'lq')" -gt 0 ] ||
    fail "the frame was not drawn with the line-drawing set under $locale"
  [ "$(sent '\xe2[\x94-\x96]')" = 0 ] || fail "a UTF-8 box character went out under $locale"
done
show C
[ "$(sent '[\x80-\xff]')" = 0 ] || fail "a byte above 7Fh went out under the C locale"

for term in dumb no-such-terminal; do
  use_server "$term"
  start_pane "$work" 30 env TERM=$term "$prog"
  wait_for '[ -s "$work/exit.txt" ]' || fail "the program did not end under TERM=$term"
  [ "$(cat "$work/exit.txt")" = EXIT=1 ] || fail "TERM=$term ended with $(cat "$work/exit.txt"), expected EXIT=1"
  pane | grep -q "full-screen terminal" || fail "no message under TERM=$term"
  [ "$(flag alternate_on)" = 0 ] || fail "the screen was taken over under TERM=$term"
  tmx kill-server >/dev/null 2>&1
done

echo "PASS: UTF-8 glyphs under UTF-8, the line-drawing set under ASCII and Latin-1, dumb terminals refused"
exit 0
