#!/usr/bin/env bash
# One date order for a set, whatever the locale of whoever runs the tool.
# A set rebuilt under the C locale (month first) is checked under two other
# locales built with localedef, en_GB (day first) and sv_SE (year first):
#   1. --check under each finds A5 and A6 built for MDY, says so and how to
#      check or rebuild under either order, in the text and the JSON, exit 6,
#      and the other index files ok;
#   2. --date-order=MDY, or ADRFIX_DATE_ORDER=MDY, under either locale
#      checks the set consistent; the option beats the variable;
#   3. a --batch rebuild and an interactive one (headless) under those
#      locales with the set's order give the C locale's files byte for byte,
#      and the JSON keeps its decimal point under sv_SE's decimal comma;
#   4. an ADRFIX_DATE_ORDER that is no date order is a usage error (exit
#      64, the JSON object with --json, nothing made).
# Usage: date_order_check.sh ADRFIX_BIN [BUILD_DIR]   (BUILD_DIR holds make_sample)
set -u

prog=${1:?usage: date_order_check.sh ADRFIX_BIN [BUILD_DIR]}
build=${2:-$(dirname "$prog")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/tmux_lib.bash"
require_commands localedef cmp python3
require_executable prog program
require_sample_maker
e2e_setup date-check

mkdir "$work/locales"
for l in en_GB sv_SE; do
  localedef -c -i $l -f UTF-8 "$work/locales/$l.UTF-8" >"$work/localedef.txt" 2>&1
  [ -d "$work/locales/$l.UTF-8" ] || fail "localedef could not build $l.UTF-8: $(cat "$work/localedef.txt")"
done
export LOCPATH="$work/locales"
[ "$(LC_ALL=en_GB.UTF-8 locale d_fmt)" = "%d/%m/%y" ] || fail "en_GB is not day-first here"
[ "$(LC_ALL=sv_SE.UTF-8 locale d_fmt)" = "%Y-%m-%d" ] || fail "sv_SE is not year-first here"

mkdir "$work/set"
"$build/make_sample" --records 3000 --seed 21 "$work/set/ADDRESS.ADR" >/dev/null || fail "make_sample failed"
cp "$work/set/ADDRESS.ADR" "$work/ADDRESS.ADR"
LC_ALL=C "$prog" --batch --quiet "$work/set/ADDRESS.ADR" >/dev/null 2>&1 || fail "the C-locale rebuild failed"

# 1. The check under the other locales.
for case in "en_GB DMY" "sv_SE YMD"; do
  set -- $case
  LC_ALL=$1.UTF-8 "$prog" --check "$work/set/ADDRESS.ADR" >"$work/check.txt" 2>&1
  rc=$?
  [ "$rc" = 6 ] || { cat "$work/check.txt"; fail "--check under $1 ended with $rc, not 6"; }
  for i in 5 6; do
    grep -qx "ADDRESS.A$i: built for the date order MDY, not $2 (2[0-9]* entries): check it with --date-order=MDY, or rebuild the set with --date-order=$2" "$work/check.txt" ||
      { cat "$work/check.txt"; fail "--check under $1 does not say that A$i was built for MDY"; }
  done
  [ "$(grep -c ': ok (' "$work/check.txt")" = 5 ] || { cat "$work/check.txt"; fail "--check under $1: not the five other index files ok"; }
  grep -qx "damage found: 2 of 7 index files (2 built for the date order MDY)" "$work/check.txt" ||
    { cat "$work/check.txt"; fail "--check under $1: the last line does not name the order"; }
  LC_ALL=$1.UTF-8 "$prog" --check --json "$work/set/ADDRESS.ADR" >"$work/check.json" 2>&1
  python3 - "$work/check.json" "$2" <<'EOF' || fail "--check --json under $1 does not give the date order verdict"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["exit_code"] == 6 and j["result"] == "damaged" and j["date_order"] == sys.argv[2], j
for x in j["indexes"]:
    if x["index"] in (5, 6):
        assert x["verdict"] == "other date order" and x["date_order"] == "MDY", x
    else:
        assert x["verdict"] == "ok" and "date_order" not in x, x
EOF
  echo "$1: A5 and A6 reported as built for MDY"
done

# 2. The set's order given, under either locale.
check_ok() {  # check_ok WHAT OPTION ENV...: --check [OPTION] under the environment ENV
  local what=$1 option=$2; shift 2
  env "$@" "$prog" --check $option "$work/set/ADDRESS.ADR" >"$work/check.txt" 2>&1 ||
    { cat "$work/check.txt"; fail "$what: --check does not find the set consistent"; }
}
check_ok "en_GB, --date-order=MDY" --date-order=MDY LC_ALL=en_GB.UTF-8
check_ok "sv_SE, ADRFIX_DATE_ORDER=mdy" "" LC_ALL=sv_SE.UTF-8 ADRFIX_DATE_ORDER=mdy
check_ok "en_GB, ADRFIX_DATE_ORDER=DMY beaten by --date-order=MDY" --date-order=MDY LC_ALL=en_GB.UTF-8 ADRFIX_DATE_ORDER=DMY
echo "the set's order given: consistent under every locale"

# 3. Rebuilds under the other locales with the set's order.
mkdir "$work/batch" "$work/screen"
cp "$work/ADDRESS.ADR" "$work/batch/" && cp "$work/ADDRESS.ADR" "$work/screen/"
# sv_SE writes decimals with a comma; the JSON must not.
LC_ALL=sv_SE.UTF-8 ADRFIX_DATE_ORDER=MDY "$prog" --batch --json "$work/batch/ADDRESS.ADR" >"$work/batch.json" 2>/dev/null ||
  fail "the sv_SE batch run with ADRFIX_DATE_ORDER=MDY failed"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/batch.json" ||
  fail "the JSON of a batch run under sv_SE is no JSON: $(cat "$work/batch.json")"
printf 'Enter Enter | Enter\n' >"$work/keys.txt"
(cd "$work/screen" && LC_ALL=en_GB.UTF-8 "$prog" --headless --keys="$work/keys.txt" --date-order=MDY) ||
  fail "the interactive en_GB run with --date-order=MDY failed"
for d in batch screen; do
  for i in 1 2 3 4 5 6 7; do
    cmp -s "$work/$d/ADDRESS.A$i" "$work/set/ADDRESS.A$i" ||
      fail "$d: ADDRESS.A$i differs from the C locale's"
  done
done
echo "batch (sv_SE) and interactive (en_GB) rebuilds with MDY: the C locale's bytes"

# 4. A variable that holds no date order.
mkdir "$work/bad" && cp "$work/ADDRESS.ADR" "$work/bad/"
ADRFIX_DATE_ORDER=DDMMYY "$prog" --batch "$work/bad/ADDRESS.ADR" >"$work/out.txt" 2>&1
rc=$?
[ "$rc" = 64 ] || fail "ADRFIX_DATE_ORDER=DDMMYY ended with $rc, not 64"
grep -qx "adrfix: invalid date order 'DDMMYY' in ADRFIX_DATE_ORDER (MDY, DMY or YMD) (try --help)" "$work/out.txt" ||
  { cat "$work/out.txt"; fail "the refusal does not name the variable"; }
ADRFIX_DATE_ORDER=DDMMYY "$prog" --check --json "$work/bad/ADDRESS.ADR" 2>/dev/null |
  python3 -c 'import json, sys; j = json.load(sys.stdin); assert j["result"] == "usage" and j["exit_code"] == 64, j' ||
  fail "the refusal with --json is not the usage object"
[ "$(ls "$work/bad")" = ADDRESS.ADR ] || fail "files made despite the refusal: $(ls "$work/bad")"

echo "PASS: one date order for a set under every locale; --check names the order an index was built for"
exit 0
