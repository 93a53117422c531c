#!/usr/bin/env python3
"""An independent reader of the Address data and index files.

    address_files.py [--purged-from OLD.ADR] [--century CC] PATH/NAME.ADR
    address_files.py --self-test

Reads NAME.ADR, computes the key of every live record for each of the seven
indexes, walks every index file NAME.A1 .. NAME.A7 from the root named in its
status record, checks that it is a well-formed B-tree of order 18, and compares
its (key, record number) entries with the computed ones. With --purged-from,
it also checks that NAME.ADR is the compacted copy of OLD.ADR: the live records
in their old order, TAG set to "N", each preceded by copies of its memo chain.

Written from the file formats alone, sharing no code with the program, so that
both cannot be wrong in the same way. Prints one line per check and exits 0
when all hold, 1 otherwise.

Formats (all numbers little-endian, int32 signed):
  Data file: records of R bytes; record 0 is the status record (first free,
  free count, root, record count, record size); a freed record starts with the
  next freed record (-1 at the end). Address records are 384 bytes; a live one
  starts with 0, a memo continuation record with -2 and ends with the link to
  the next memo record (0 after the last).
  Index file: a data file whose records are pages of P = 36 * (K + 9) + 5
  bytes: item count (1 byte), leftmost child (int32), then 36 items of record
  number (int32), child (int32) and a key area of a length byte and K
  characters. Keys ascend byte by byte (a prefix first), equal keys by record
  number (unsigned); every page but the root holds 18 to 36 items; all leaves
  are at one depth.
"""

import math
import os
import struct
import sys
import time

RECORD_LENGTH = 384
MEMO_MARKER = -2
ORDER = 18
PAGE_ITEMS = 2 * ORDER

# Field offsets and stored lengths.
FIELDS = {
    "ADDR1": (4, 35), "ADDR2": (40, 35), "CATEGORY": (76, 12), "CITY": (89, 20),
    "COUNTRY": (114, 20), "DATE1": (135, 8), "DATE2": (144, 8), "EXT1": (153, 4),
    "EXT2": (158, 4), "F_NAME": (163, 15), "L_NAME": (179, 20), "NOTE1": (200, 26),
    "NOTE2": (227, 26), "ORG": (254, 35), "PHONE1": (290, 10), "PHONE2": (301, 10),
    "PHONE3": (312, 10), "PHONE4": (323, 10), "SAL": (334, 5), "STATE": (340, 10),
    "TAG": (351, 1), "TITLE": (353, 19), "ZIP": (373, 10),
}
COMMENT_OFFSET = 110
TAG_OFFSET = FIELDS["TAG"][0]

# Per index: key length, the parts of the raw key (field, characters taken,
# None for the whole field), the upper-cased position ranges (1-based,
# inclusive) and whether positions 1-8 take the descending date key.
INDEXES = {
    1: (30, [("L_NAME", None), ("F_NAME", 10)], [(1, 20)], False),
    2: (34, [("ORG", 25), ("L_NAME", 5), ("F_NAME", 4)], [(1, 25), (26, 30)], False),
    3: (22, [("ZIP", None), ("L_NAME", 8), ("F_NAME", 4)], [(1, 10), (11, 18)], False),
    4: (18, [("CATEGORY", 10), ("L_NAME", 5), ("F_NAME", 3)], [(1, 10), (11, 15)], False),
    5: (13, [("DATE1", None), ("L_NAME", 5)], [(9, 13)], True),
    6: (8, [("DATE2", None)], [], True),
    7: (1, [("TAG", None)], [], False),
}


def make_upcase_table():
    """The code page 437 upper-case table of the keyboard layer."""
    table = list(range(256))
    for c in range(0x61, 0x7B):
        table[c] = c - 0x20
    pairs = {
        0x81: 0x9A, 0x82: 0x90, 0x83: 0x41, 0x84: 0x8E, 0x85: 0x41, 0x86: 0x8F,
        0x87: 0x80, 0x88: 0x45, 0x89: 0x45, 0x8A: 0x45, 0x8B: 0x49, 0x8C: 0x49,
        0x8D: 0x49, 0x91: 0x92, 0x93: 0x4F, 0x94: 0x99, 0x95: 0x4F, 0x96: 0x55,
        0x97: 0x55, 0x98: 0x59, 0xA0: 0x41, 0xA1: 0x49, 0xA2: 0x4F, 0xA3: 0x55,
        0xA4: 0xA5,
    }
    for k, v in pairs.items():
        table[k] = v
    return bytes(table)


UPCASE = make_upcase_table()


# ---------------------------------------------------------------------------
# Dates: the descending date key of an eight-character date text
# (month, day, year order).

DAY_POS, MONTH_POS, YEAR_POS = 3, 1, 5


def text_to_long(text):
    """A whole number with optional sign, blanks ignored; 0 for anything else."""
    s = text.replace(b" ", b"")
    if not s:
        return 0
    body = s[1:] if s[:1] in (b"+", b"-") else s
    if not body or any(c < 0x30 or c > 0x39 for c in body):
        return 0
    v = int(s)
    return v if -2**31 <= v < 2**31 else 0


def trunc(x):
    return int(x)  # towards zero


def is_leap_year(year):
    # Remainders take the sign of the dividend (a negative year is never a
    # leap year by the hundreds rule).
    def rem(a, b):
        return int(math.fmod(a, b))
    return (rem(year, 4) == 0 and rem(year, 100) > 0) or rem(year, 400) == 0


def date_to_days(date, century):
    s = bytes(date[:10])
    while len(s) > 6 and s.endswith(b" "):
        s = s[:-1]
    if len(s) <= 6:
        p = YEAR_POS - 1
        s = s[:p] + century + s[p:]
    s = s.replace(b" ", b"0")
    day = text_to_long(s[DAY_POS - 1:DAY_POS + 1])
    if day == 0:
        day = 1
    month = text_to_long(s[MONTH_POS - 1:MONTH_POS + 1])
    year = text_to_long(s[YEAR_POS - 1:YEAR_POS + 3])
    n = trunc(365.25 * year - 395.25) + trunc(30.57 * month) + day
    if month > 2:
        n -= 1
        if not is_leap_year(year):
            n -= 1
    return n


def date_key(date, century):
    return ("%8d" % (99999999 - date_to_days(date, century))).encode("ascii")


# ---------------------------------------------------------------------------
# Keys.

def field_text(record, name):
    offset, size = FIELDS[name]
    n = min(record[offset], size)  # a length beyond the field reads as the field
    return record[offset + 1:offset + 1 + n]


def build_key(record, index, century):
    length, parts, upper, dated = INDEXES[index]
    key = b""
    for name, take in parts:
        text = field_text(record, name)
        key += text if take is None else text[:take]
    key = bytearray(key[:41])
    for a, b in upper:
        for p in range(a - 1, min(b, len(key))):
            key[p] = UPCASE[key[p]]
    if dated:
        dk = date_key(bytes(key[:8]), century)
        for p in range(min(8, len(key))):
            key[p] = dk[p]
    return bytes(key[:length])


# ---------------------------------------------------------------------------
# Files.

class Failure(Exception):
    pass


def read_records(path, size):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < size:
        raise Failure("%s: shorter than its status record" % path)
    count = len(data) // size
    return data, count


def status_of(data):
    return struct.unpack_from("<5i", data, 0)


def check_free_chain(name, data, size, count, first_free, free_count, in_use):
    seen = set()
    r = first_free
    while r != -1:
        if r < 1 or r >= count:
            raise Failure("%s: free chain leads to record %d outside the file" % (name, r))
        if r in seen:
            raise Failure("%s: free chain comes back to record %d" % (name, r))
        if r in in_use:
            raise Failure("%s: record %d is in use and on the free chain" % (name, r))
        seen.add(r)
        r = struct.unpack_from("<i", data, r * size)[0]
    if len(seen) != free_count:
        raise Failure("%s: free count %d but %d records on the chain" % (name, free_count, len(seen)))
    return seen


def walk_index(path, key_length):
    """All (key, record number) entries of the tree, in order; checks the shape."""
    page_size = PAGE_ITEMS * (key_length + 9) + 5
    data, count = read_records(path, page_size)
    first_free, free_count, root, stored_count, record_size = status_of(data)
    name = os.path.basename(path)
    if record_size != page_size:
        raise Failure("%s: record size %d, expected %d" % (name, record_size, page_size))
    if len(data) != count * page_size:
        raise Failure("%s: length %d is not a whole number of pages" % (name, len(data)))
    if stored_count != count:
        raise Failure("%s: status says %d records, the file holds %d" % (name, stored_count, count))
    entries = []
    visited = set()
    leaf_depths = set()

    def visit(page, depth, is_root):
        if page < 1 or page >= count:
            raise Failure("%s: page %d outside the file" % (name, page))
        if page in visited:
            raise Failure("%s: page %d reached twice" % (name, page))
        visited.add(page)
        base = page * page_size
        m = data[base]
        if m > PAGE_ITEMS or (not is_root and m < ORDER) or m == 0:
            raise Failure("%s: page %d holds %d items" % (name, page, m))
        children = [struct.unpack_from("<i", data, base + 1)[0]]
        items = []
        for i in range(m):
            at = base + 5 + i * (key_length + 9)
            rec, child = struct.unpack_from("<ii", data, at)
            klen = data[at + 8]
            if klen > key_length:
                raise Failure("%s: page %d item %d has key length %d" % (name, page, i + 1, klen))
            items.append((bytes(data[at + 9:at + 9 + klen]), rec))
            children.append(child)
        leaf = all(c == 0 for c in children)
        if not leaf and any(c == 0 for c in children):
            raise Failure("%s: page %d mixes empty and real children" % (name, page))
        if leaf:
            leaf_depths.add(depth)
        for i, item in enumerate(items):
            if not leaf:
                visit(children[i], depth + 1, False)
            entries.append(item)
        if not leaf:
            visit(children[m], depth + 1, False)

    if root != 0:
        visit(root, 1, True)
    if len(leaf_depths) > 1:
        raise Failure("%s: leaves at depths %s" % (name, sorted(leaf_depths)))
    for a, b in zip(entries, entries[1:]):
        if sort_key(a) >= sort_key(b):
            raise Failure("%s: entries out of order: %r then %r" % (name, a, b))
    free = check_free_chain(name, data, page_size, count, first_free, free_count, visited)
    if len(visited) + len(free) != count - 1:
        raise Failure("%s: %d pages neither in the tree nor free" %
                      (name, count - 1 - len(visited) - len(free)))
    return entries, max(leaf_depths) if leaf_depths else 0, len(visited)


def sort_key(entry):
    key, rec = entry
    return (key, rec & 0xFFFFFFFF)


def index_names(data_path):
    base, ext = data_path[:-3], data_path[-3:]
    letter = "a" if ext.islower() else "A"
    return {i: "%s%s%d" % (base, letter, i) for i in range(1, 8)}


def check_purge(old_path, new_path):
    """NAME.ADR must be the compaction of OLD.ADR."""
    old, old_count = read_records(old_path, RECORD_LENGTH)
    new, new_count = read_records(new_path, RECORD_LENGTH)
    expected = [bytes(RECORD_LENGTH)]  # the status record, checked apart
    copied = 0
    for r in range(1, old_count):
        rec = old[r * RECORD_LENGTH:(r + 1) * RECORD_LENGTH]
        if struct.unpack_from("<i", rec, 0)[0] != 0:
            continue
        rec = bytearray(rec)
        memo = struct.unpack_from("<i", rec, COMMENT_OFFSET)[0]
        first = 0
        seen = set()
        chain = []
        while memo != 0 and memo not in seen and 0 < memo < old_count:
            seen.add(memo)
            linked = old[memo * RECORD_LENGTH:(memo + 1) * RECORD_LENGTH]
            if struct.unpack_from("<i", linked, 0)[0] != MEMO_MARKER:
                break  # a chain ends at a record that is no memo record
            chain.append(bytearray(linked))
            memo = struct.unpack_from("<i", chain[-1], RECORD_LENGTH - 4)[0]
        for k, m in enumerate(chain):
            number = len(expected)
            if k == 0:
                first = number
            struct.pack_into("<i", m, RECORD_LENGTH - 4, number + 1 if k + 1 < len(chain) else 0)
            expected.append(bytes(m))
        struct.pack_into("<i", rec, COMMENT_OFFSET, first)
        rec[TAG_OFFSET] = 1
        rec[TAG_OFFSET + 1] = ord("N")
        expected.append(bytes(rec))
        copied += 1
    if new_count != len(expected):
        raise Failure("purged data file holds %d records, expected %d" % (new_count, len(expected)))
    status = status_of(new)
    if status != (-1, 0, 0, new_count, RECORD_LENGTH):
        raise Failure("purged data file status record %r" % (status,))
    if any(new[20:RECORD_LENGTH]):
        raise Failure("purged data file status record tail is not zero")
    for r in range(1, new_count):
        got = new[r * RECORD_LENGTH:(r + 1) * RECORD_LENGTH]
        if got != expected[r]:
            raise Failure("purged data file record %d differs from the expected copy" % r)
    return copied


def self_test():
    """Known keys and date keys; a wrong table here would hide a wrong program."""
    def record(**fields):
        rec = bytearray(RECORD_LENGTH)
        for name, text in fields.items():
            offset, _ = FIELDS[name]
            rec[offset] = len(text)
            rec[offset + 1:offset + 1 + len(text)] = text
        return bytes(rec)
    cc = b"19"
    cases = [
        (record(L_NAME=b"Smith", F_NAME=b"John"), 1, b"SMITHJOHN"),
        (record(L_NAME=b"Featherstonehaughton", F_NAME=b"John"), 1,
         b"FEATHERSTONEHAUGHTONJohn"),
        (record(ORG=b"Acme", L_NAME=b"Smith", F_NAME=b"John"), 2, b"ACMESMITHJOHN"),
        (record(ZIP=b"12345", L_NAME=b"O'Brien", F_NAME=b"Anne"), 3, b"12345O'BRIENANNE"),
        (record(DATE1=b"01011990", L_NAME=b"Smith"), 5, b"99273516SMITH"),
        (record(DATE2=b"01011990"), 6, b"99273516"),
        (record(TAG=b"y"), 7, b"y"),
        (record(L_NAME=b"M\x81ller", F_NAME=b"\x82lise"), 1, b"M\x9aLLER\x90LISE"),
        (record(), 5, b""),
    ]
    for rec, index, want in cases:
        got = build_key(rec, index, cc)
        if got != want:
            raise Failure("self-test: index %d key %r, expected %r" % (index, got, want))
    days = [date_to_days(d, cc) for d in (b"12311989", b"01011990", b"02291992", b"03011992",
                                          b"02281993", b"03011993", b"010190")]
    if (days[1] - days[0], days[3] - days[2], days[5] - days[4]) != (1, 1, 1) or \
            days[1] != 726483 or days[6] != days[1]:
        raise Failure("self-test: day numbers %r" % days)
    if not (is_leap_year(2000) and is_leap_year(1992) and not is_leap_year(1900)
            and not is_leap_year(2100)):
        raise Failure("self-test: leap years")
    # Empty DATE1: the first characters of the last name go through the date key.
    smith = date_key(b"Smith", cc)
    got = build_key(record(L_NAME=b"Smith"), 5, cc)
    if got != smith[:5] or len(got) != 5:
        raise Failure("self-test: date key of a name %r" % got)


def main(argv):
    args = argv[1:]
    old_path = None
    century = ("%04d" % time.localtime().tm_year)[:2].encode("ascii")
    while args and args[0].startswith("--"):
        if args[0] == "--self-test":
            try:
                self_test()
            except Failure as e:
                print("FAIL " + str(e))
                return 1
            print("ok   self-test")
            return 0
        if args[0] == "--purged-from" and len(args) > 1:
            old_path = args[1]
            args = args[2:]
        elif args[0] == "--century" and len(args) > 1:
            century = args[1].encode("ascii")
            args = args[2:]
        else:
            break
    if len(args) != 1:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    data_path = args[0]
    failed = False
    try:
        data, count = read_records(data_path, RECORD_LENGTH)
        first_free, free_count, _, stored, size = status_of(data)
        if size != RECORD_LENGTH or stored != count:
            raise Failure("data file status record %r for %d records" %
                          (status_of(data), count))
        live = []
        for r in range(1, count):
            rec = data[r * RECORD_LENGTH:(r + 1) * RECORD_LENGTH]
            if struct.unpack_from("<i", rec, 0)[0] == 0:
                live.append((r, rec))
        print("ok   data file: %d records, %d live" % (count - 1, len(live)))
        if old_path:
            copied = check_purge(old_path, data_path)
            print("ok   purge: %d live records and their memo chains copied in order" % copied)
    except Failure as e:
        print("FAIL " + str(e))
        return 1
    for i, path in index_names(data_path).items():
        length = INDEXES[i][0]
        expected = sorted(((build_key(rec, i, century), r) for r, rec in live), key=sort_key)
        try:
            entries, depth, pages = walk_index(path, length)
            if entries != expected:
                missing = sorted(set(expected) - set(entries), key=sort_key)[:3]
                extra = sorted(set(entries) - set(expected), key=sort_key)[:3]
                raise Failure("%s: %d entries, expected %d; missing %r, unexpected %r" %
                              (os.path.basename(path), len(entries), len(expected), missing, extra))
            print("ok   %s: %d entries, %d pages, depth %d" %
                  (os.path.basename(path), len(entries), pages, depth))
        except (Failure, OSError) as e:
            print("FAIL " + str(e))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
