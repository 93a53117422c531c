#!/usr/bin/env bash
# The real terminal shows what the headless console records.
#
# The tool screen_scene draws one fixed scene through the screen layer
# (overlapping framed windows with shadows, titles, the hint line, shade,
# block, pointer and arrow glyphs, accented letters) and waits for a key.
#   1. Headless, it writes the scene as 25 UTF-8 rows, and with --attrs each
#      row followed by its 80 attribute bytes in hex: the expected screen.
#   2. On a real terminal (tmux, 80 x 25, TERM=xterm-256color) the pane must
#      show the same glyphs in every cell (trailing blanks are stripped on
#      both sides, since capture-pane drops them), and the colours that
#      capture-pane -e reports must be those of the attribute bytes: for
#      every cell that shows a character its foreground, background and
#      blink; for every blank its background. Four windows are also checked
#      by name against the colours their attributes stand for.
#   3. A key ends the tool with exit code 0, and the terminal is given back:
#      the normal screen with what was on it before, mouse reporting off,
#      the cursor visible.
#
# Usage: screen_scene.sh ADRFIX_BIN BUILD_DIR   (BUILD_DIR holds screen_scene)
set -u

prog=${1:?usage: screen_scene.sh ADRFIX_BIN BUILD_DIR}
build=${2:-$(dirname "$prog")}

. "$(dirname "$0")/tmux_lib.bash"
require_commands tmux python3
tool="$build/screen_scene"
require_executable tool tool "(build the target screen_scene)"
tmux_locale=C.UTF-8
e2e_setup scene

# --- The comparison, in Python ---------------------------------------------
cat >"$work/compare.py" <<'PYEOF'
import re
import sys

ROWS, COLS = 25, 80
# PC colour number (bits 0-2) -> ANSI colour number.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def first_snapshot(path):
    text = open(path, encoding="utf-8").read()
    return text.split("\f\n", 1)[0].split("\n")[:-1]


def expected_glyphs(path):
    rows = first_snapshot(path)
    if len(rows) != ROWS or any(len(r) != COLS for r in rows):
        sys.exit("the headless snapshot is not 25 rows of 80 glyphs")
    return rows


def expected_attrs(path):
    lines = first_snapshot(path)
    if len(lines) != 2 * ROWS:
        sys.exit("the headless snapshot with attributes is not 25 pairs of rows")
    glyphs, attrs = lines[0::2], lines[1::2]
    table = []
    for row in attrs:
        if len(row) != 2 * COLS:
            sys.exit("an attribute row is not 80 hex bytes")
        table.append([int(row[i:i + 2], 16) for i in range(0, 2 * COLS, 2)])
    return glyphs, table


def pane_rows(path):
    rows = open(path, encoding="utf-8").read().split("\n")
    if rows and rows[-1] == "":
        rows.pop()
    return rows


def glyph_differences(expected, shown):
    """Rows compared after trailing blanks are stripped on both sides; a row
    the pane leaves out counts as blank."""
    diffs = []
    for r in range(ROWS):
        want = expected[r].rstrip(" ")
        got = (shown[r] if r < len(shown) else "").rstrip(" ")
        if want != got:
            col = next((i for i in range(max(len(want), len(got)))
                        if i >= len(want) or i >= len(got) or want[i] != got[i]), 0)
            diffs.append("row %d col %d:\n  want |%s|\n  got  |%s|" % (r + 1, col + 1, want, got))
    for r in range(ROWS, len(shown)):
        if shown[r].strip(" "):
            diffs.append("row %d below the screen shows |%s|" % (r + 1, shown[r]))
    return diffs


class Style:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None      # None: the terminal's default
        self.bg = None
        self.bold = False
        self.blink = False
        self.reverse = False

    def apply(self, params):
        values = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(values):
            v = values[i]
            if v == 0:
                self.reset()
            elif v == 1:
                self.bold = True
            elif v == 22:
                self.bold = False
            elif v in (5, 6):
                self.blink = True
            elif v == 25:
                self.blink = False
            elif v == 7:
                self.reverse = True
            elif v == 27:
                self.reverse = False
            elif 30 <= v <= 37:
                self.fg = v - 30
            elif 90 <= v <= 97:
                self.fg = v - 90 + 8
            elif v == 39:
                self.fg = None
            elif 40 <= v <= 47:
                self.bg = v - 40
            elif 100 <= v <= 107:
                self.bg = v - 100 + 8
            elif v == 49:
                self.bg = None
            elif v in (38, 48) and i + 1 < len(values):
                if values[i + 1] == 5 and i + 2 < len(values):
                    colour = values[i + 2]
                    i += 2
                elif values[i + 1] == 2 and i + 4 < len(values):
                    colour = ("rgb", values[i + 2], values[i + 3], values[i + 4])
                    i += 4
                else:
                    colour = None
                    i += 1
                if v == 38:
                    self.fg = colour
                else:
                    self.bg = colour
            i += 1

    def look(self):
        """(foreground, background, blink) as 16-colour numbers; bold makes
        a dark foreground bright (the 8-colour way), a bright background
        stands for blink (the way of a terminal that cannot blink)."""
        fg, bg = self.fg, self.bg
        if self.reverse:
            fg, bg = bg, fg
        if self.bold and isinstance(fg, int) and fg < 8:
            fg += 8
        blink = self.blink
        if isinstance(bg, int) and 8 <= bg < 16:
            bg -= 8
            blink = True
        return fg, bg, blink


SGR = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])")


def pane_cells(path):
    """The cells of a capture-pane -e -N capture: rows of (glyph, look). The
    style runs on from one row into the next."""
    rows = []
    style = Style()
    for line in pane_rows(path):
        cells = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                if m.group(2) == "m":
                    style.apply(m.group(1))
                pos = m.end()
                continue
            if line[pos] == "\x1b":       # some other escape: skip its introducer
                pos += 2
                continue
            cells.append((line[pos], style.look()))
            pos += 1
        rows.append(cells)
    return rows


def attr_look(attr):
    fg = PC_TO_ANSI[attr & 7] + (8 if attr & 8 else 0)
    bg = PC_TO_ANSI[(attr >> 4) & 7]
    return fg, bg, bool(attr & 0x80)


def colour_differences(glyphs, attrs, cells):
    """Every cell the capture reports: a character's foreground, background
    and blink, a blank's background (a blank's foreground cannot be seen, and
    an erased run keeps only its background)."""
    diffs = []
    checked = 0
    for r in range(min(ROWS, len(cells))):
        if len(cells[r]) > COLS:
            diffs.append("row %d has %d cells" % (r + 1, len(cells[r])))
            continue
        for c, (glyph, (fg, bg, blink)) in enumerate(cells[r]):
            want_fg, want_bg, want_blink = attr_look(attrs[r][c])
            blank = glyph == " " and glyphs[r][c] == " "
            ok = bg == want_bg and (blank or (fg == want_fg and blink == want_blink))
            checked += 1
            if not ok:
                diffs.append("row %d col %d %r attr %02X: want fg %s bg %s blink %s, got fg %s bg %s blink %s"
                             % (r + 1, c + 1, glyph, attrs[r][c], want_fg, want_bg, want_blink, fg, bg, blink))
    return diffs, checked


def find(glyphs, text):
    for r, row in enumerate(glyphs):
        c = row.find(text)
        if c >= 0:
            return r, c
    sys.exit("the scene has no text %r" % text)


# Windows checked by name: a text inside each and the colours of its
# attribute, spelled out as the terminal's SGR colour numbers.
NAMED = [
    ("blue window 1Fh", "Shades", 0x1F, 15, 4),    # bright white on blue: 97/1;37/38;5;15 + 44/48;5;4
    ("red window 4Eh", "Yellow on red", 0x4E, 11, 1),  # yellow on red: 93/1;33/38;5;11 + 41
    ("green window 2Fh", "Mode:", 0x2F, 15, 2),    # bright white on green
    ("grey window 70h", "Black on grey", 0x70, 0, 7),  # black on light grey: 30 + 47
    ("hint 4Fh", "Press any key", 0x4F, 15, 1),
]


def named_differences(glyphs, attrs, cells):
    diffs = []
    for name, text, attr, fg, bg in NAMED:
        r, c = find(glyphs, text)
        for i, ch in enumerate(text):
            if attrs[r][c + i] != attr:
                diffs.append("%s: the headless attribute at row %d col %d is %02X, not %02X"
                             % (name, r + 1, c + i + 1, attrs[r][c + i], attr))
                break
            if ch == " ":
                continue
            if r >= len(cells) or c + i >= len(cells[r]):
                diffs.append("%s: the pane has no cell at row %d col %d" % (name, r + 1, c + i + 1))
                break
            glyph, look = cells[r][c + i]
            if glyph != ch or look[0] != fg or look[1] != bg:
                diffs.append("%s: row %d col %d shows %r in fg %s bg %s, want %r in fg %s bg %s"
                             % (name, r + 1, c + i + 1, glyph, look[0], look[1], ch, fg, bg))
                break
    return diffs


def report(diffs, limit=12):
    for d in diffs[:limit]:
        print(d)
    if len(diffs) > limit:
        print("... and %d more" % (len(diffs) - limit))


def main():
    mode = sys.argv[1]
    if mode == "glyphs":          # glyphs EXPECTED PANE [quiet]
        diffs = glyph_differences(expected_glyphs(sys.argv[2]), pane_rows(sys.argv[3]))
        if diffs and len(sys.argv) < 5:
            report(diffs)
        sys.exit(1 if diffs else 0)
    if mode == "colours":         # colours EXPECTED_ATTRS PANE_E
        glyphs, attrs = expected_attrs(sys.argv[2])
        cells = pane_cells(sys.argv[3])
        diffs, checked = colour_differences(glyphs, attrs, cells)
        diffs += named_differences(glyphs, attrs, cells)
        if checked < 20 * COLS:
            diffs.append("only %d cells came back from capture-pane -e" % checked)
        report(diffs)
        if not diffs:
            print("%d cells checked" % checked)
        sys.exit(1 if diffs else 0)
    sys.exit("unknown mode " + mode)


main()
PYEOF

# --- 1. The expected screen, headless ----------------------------------------
"$tool" --headless --screens="$work/expected.txt"
code=$?
[ "$code" = 99 ] || fail "the headless run ended with $code, expected 99 (the empty key script)"
"$tool" --headless --screens="$work/expected_attrs.txt" --attrs
code=$?
[ "$code" = 99 ] || fail "the headless run with --attrs ended with $code, expected 99"
[ -s "$work/expected.txt" ] || fail "the headless run wrote no snapshot"

# --- 2. The same scene on a terminal -----------------------------------------
start_pane --marks "$work" 60 LC_ALL=C.UTF-8 TERM=xterm-256color "$tool"

shows_scene() {
  [ "$(flag alternate_on)" = 1 ] || return 1
  pane >"$work/pane.txt" || return 1
  python3 "$work/compare.py" glyphs "$work/expected.txt" "$work/pane.txt" quiet
}
if ! wait_for shows_scene; then
  pane >"$work/pane.txt"
  python3 "$work/compare.py" glyphs "$work/expected.txt" "$work/pane.txt"
  fail "the terminal does not show the headless scene glyph for glyph"
fi
[ "$(flag mouse_sgr_flag)" = 1 ] || fail "SGR mouse reporting is not on while the scene is shown"

tmx capture-pane -e -N -p -t e2e >"$work/pane_e.txt" || fail "capture-pane -e failed"
python3 "$work/compare.py" colours "$work/expected_attrs.txt" "$work/pane_e.txt" >"$work/colours.txt"
colours=$?
cat "$work/colours.txt"
[ "$colours" = 0 ] || fail "the terminal's colours differ from the headless attributes"

# --- 3. A key ends it; the terminal is given back ----------------------------
tmx send-keys -t e2e x
expect_exit_zero "the tool" "a key"
expect_terminal_restored

echo "PASS: the terminal shows the headless scene glyph for glyph and in its colours; a key ended it with 0 and the terminal was restored"
exit 0
