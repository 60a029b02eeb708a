#!/usr/bin/env python3
"""Writes search/search_fold_table.inc: the letters that the search folds.

Each row maps one code point to the ASCII (or plain-letter) text it is
compared as: the compatibility decomposition (NFKD) without its combining
marks, lower case, for the Latin, Greek and Cyrillic blocks below; then the
letters that do not decompose, from the hand-written table EXTRA. Code points
that fold to themselves are left out. Run it from the repository's root:

    python3 scripts/make_fold_table.py > search/search_fold_table.inc
"""
import unicodedata

BLOCKS = [(0x00C0, 0x024F), (0x0370, 0x03FF), (0x0400, 0x04FF), (0x1E00, 0x1EFF)]

# Letters without a decomposition to a plain letter, as a reader of the
# language would type them on a keyboard without them.
EXTRA = {
    0x00DF: "ss", 0x1E9E: "ss",  # sharp s
    0x00C6: "ae", 0x00E6: "ae",  # ash
    0x00D8: "o", 0x00F8: "o",    # o with stroke
    0x0152: "oe", 0x0153: "oe",  # ligature oe
    0x0141: "l", 0x0142: "l",    # l with stroke
    0x0110: "d", 0x0111: "d",    # d with stroke
    0x00D0: "d", 0x00F0: "d",    # eth
    0x00DE: "th", 0x00FE: "th",  # thorn
    0x0131: "i",                 # dotless i
    0x0126: "h", 0x0127: "h",    # h with stroke
    0x0166: "t", 0x0167: "t",    # t with stroke
    0x014A: "n", 0x014B: "n",    # eng
    0x0138: "k",                 # kra
    0x0192: "f", 0x0191: "f",    # f with hook
    0x0180: "b", 0x0243: "b",    # b with stroke
    0x0197: "i", 0x0268: "i",    # i with stroke
    0x01B5: "z", 0x01B6: "z",    # z with stroke
    0x0246: "e", 0x0247: "e",    # e with stroke
    0x0248: "j", 0x0249: "j",    # j with stroke
    0x024C: "r", 0x024D: "r",    # r with stroke
    0x024E: "y", 0x024F: "y",    # y with stroke
}


def fold(cp):
    if cp in EXTRA:
        return EXTRA[cp]
    d = unicodedata.normalize("NFKD", chr(cp))
    d = "".join(c for c in d if not unicodedata.combining(c))
    d = d.lower()
    d = unicodedata.normalize("NFC", d)
    return d


rows = []
for lo, hi in BLOCKS:
    for cp in range(lo, hi + 1):
        if unicodedata.category(chr(cp))[0] != "L":
            continue
        f = fold(cp)
        if not f or f == chr(cp):
            continue
        b = f.encode("utf-8")
        if len(b) > 3:
            continue
        rows.append((cp, b))
for cp, _ in sorted(EXTRA.items()):
    if not any(r[0] == cp for r in rows):
        rows.append((cp, EXTRA[cp].encode("utf-8")))
rows.sort()
print("// Made by scripts/make_fold_table.py (Unicode %s); do not edit." % unicodedata.unidata_version)
print("// code point, folded text (UTF-8, at most 3 bytes)")
for cp, b in rows:
    # A hex escape followed by a hex digit would run on: end the literal there.
    out = []
    prev_hex = False
    for c in b:
        if 0x20 < c < 0x7F and chr(c) not in "\\\"":
            ch = chr(c)
            if prev_hex and ch in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(ch)
            prev_hex = False
        else:
            out.append("\\x%02x" % c)
            prev_hex = True
    print('{0x%04X, "%s"},' % (cp, "".join(out)))
