#!/usr/bin/env python3
"""Generates the Unicode class, case and name-case tables (platform/win32/text/UnicodeTables.h / .cpp).

Reads the Unicode Character Database as Debian's unicode-data package installs it
(/usr/share/unicode by default) and keeps only what Unicode 5.2 had assigned, by
DerivedAge.txt. Properties that later versions changed for code points 5.2 already had
are put back as 5.2 had them (see CORRECTIONS). The tables cover U+0000..U+2FA1D.

Class entry bits: 0x001 Cc, 0x002 P*, 0x004 S*, 0x008 Nd, 0x010 White_Space,
0x020 Hex_Digit, 0x040 Math, 0x080 Alphabetic, 0x100 Lowercase, 0x200 Uppercase.

Case entry: built from the simple case folding (status C and S), in file order: a code
point that folds holds its folding; the first code point that folds onto a target is what
the target holds. So A <-> a, U+1E9E <-> U+00DF, final sigma gives sigma, long s gives s,
the micro sign gives mu and mu gives the micro sign, U+0345 and iota give each other, and a
code point without folding (dotless i) holds itself. Stored as deltas.

Name-case entry: the one capital that every member of a class of the simple case folding
(status C and S) compares by: the simple upper case of the class's folding when it is a
member, else its upper-case member, else the folding itself. So a, A -> A; the micro sign,
mu and capital mu -> capital mu; sigma, final sigma and capital sigma -> capital sigma; long s
-> S; the Kelvin sign -> K; sharp s and its capital -> the capital; dotless i, which has no
simple folding, -> itself. Stored as deltas.

All tables are two-level: an index of blocks, and the distinct blocks.

Usage: make_unicode_tables.py [--ucd DIR] [--out DIR]
"""

import argparse
import os
import re
import sys

LAST = 0x2FA1D
VERSION = (5, 2)
BLOCK_SHIFT = 7
BLOCK = 1 << BLOCK_SHIFT

CC, P, S, ND, WS, HEX, MATH, ALPHA, LOWER, UPPER = (1 << i for i in range(10))

# Properties that later versions changed for code points assigned in 5.2:
# (first, last, bits to clear, bits to set)
CORRECTIONS = [
    (0x13A0, 0x13F4, UPPER, 0),   # Cherokee letters became Lu in 8.0 (Lo before)
    (0x10D0, 0x10FA, LOWER, 0),   # Georgian Mkhedruli became Ll in 11.0 (Lo before)
    (0x180E, 0x180E, 0, WS),      # Mongolian vowel separator was Zs, White_Space until 6.3
]


def ranges(path):
    """Yields (first, last, fields) for every data line of a UCD file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            cps = fields[0].split("..")
            first = int(cps[0], 16)
            last = int(cps[-1], 16)
            yield first, last, fields[1:]


def load(ucd):
    size = LAST + 1
    assigned = bytearray(size)
    for first, last, fields in ranges(os.path.join(ucd, "DerivedAge.txt")):
        major, minor = (int(x) for x in fields[0].split("."))
        if (major, minor) <= VERSION:
            for c in range(first, min(last, LAST) + 1):
                assigned[c] = 1

    cls = [0] * size
    upper = {}
    pending = None
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            c = int(fields[0], 16)
            name, gc = fields[1], fields[2]
            if fields[12]:
                upper[c] = int(fields[12], 16)
            if name.endswith(", First>"):
                pending = c
                continue
            first = pending if name.endswith(", Last>") else c
            pending = None
            bits = 0
            if gc == "Cc":
                bits |= CC
            elif gc.startswith("P"):
                bits |= P
            elif gc.startswith("S"):
                bits |= S
            elif gc == "Nd":
                bits |= ND
            for x in range(first, min(c, LAST) + 1):
                cls[x] |= bits

    props = {"White_Space": WS, "Hex_Digit": HEX, "Math": MATH, "Alphabetic": ALPHA,
             "Lowercase": LOWER, "Uppercase": UPPER}
    for name in ("PropList.txt", "DerivedCoreProperties.txt"):
        for first, last, fields in ranges(os.path.join(ucd, name)):
            bit = props.get(fields[0])
            if bit:
                for c in range(first, min(last, LAST) + 1):
                    cls[c] |= bit

    for first, last, clear, add in CORRECTIONS:
        for c in range(first, last + 1):
            cls[c] = (cls[c] & ~clear) | add

    for c in range(size):
        if not assigned[c]:
            cls[c] = 0

    case = list(range(size))
    fold = list(range(size))
    held = bytearray(size)
    for first, _, fields in ranges(os.path.join(ucd, "CaseFolding.txt")):
        status, target = fields[0], fields[1]
        if status not in ("C", "S"):
            continue
        target = int(target, 16)
        if first > LAST or target > LAST or not assigned[first] or not assigned[target]:
            continue
        case[first] = target
        fold[first] = target
        if not held[target]:
            case[target] = first
            held[target] = 1

    classes = {}
    for c in range(size):
        if fold[c] != c:
            classes.setdefault(fold[c], [fold[c]]).append(c)
    name = list(range(size))
    for target, members in classes.items():
        capitals = [c for c in members if cls[c] & UPPER]
        if upper.get(target) in members:
            capital = upper[target]
        elif capitals:
            capital = min(capitals)
        else:
            capital = target
        for c in members:
            name[c] = capital
    return cls, case, name


def two_level(values):
    blocks, index, seen = [], [], {}
    for start in range(0, len(values), BLOCK):
        block = tuple(values[start:start + BLOCK])
        if len(block) < BLOCK:
            block += (0,) * (BLOCK - len(block))
        if block not in seen:
            seen[block] = len(blocks)
            blocks.append(block)
        index.append(seen[block])
    return index, blocks


def c_array(ctype, name, values, width):
    out = ["const %s %s[%d] = {" % (ctype, name, len(values))]
    per_line = max(1, 96 // (width + 2))
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        out.append("    " + ", ".join(v for v in chunk) + ",")
    out.append("};")
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(here), "platform", "win32", "text"))
    args = ap.parse_args()

    cls, case, name = load(args.ucd)
    delta = [case[c] - c for c in range(len(case))]
    name_delta = [name[c] - c for c in range(len(name))]
    cidx, cblocks = two_level(cls)
    kidx, kblocks = two_level(delta)
    nidx, nblocks = two_level(name_delta)

    header = """// Generated by scripts/make_unicode_tables.py from the Unicode Character Database
// (code points assigned in Unicode 5.2). Do not edit.
#pragma once

#include <cstdint>

namespace platform::unicode {

constexpr uint32_t last = 0x%X;
constexpr unsigned blockShift = %d;
constexpr uint32_t blockMask = %d;

// classBlocks[classIndex[c >> blockShift]][c & blockMask]: the class bits of c.
extern const uint16_t classIndex[%d];
extern const uint16_t classBlocks[%d][%d];
// c + caseBlocks[caseIndex[c >> blockShift]][c & blockMask]: the case entry of c.
extern const uint16_t caseIndex[%d];
extern const int32_t caseBlocks[%d][%d];
// c + nameBlocks[nameIndex[c >> blockShift]][c & blockMask]: the name-case entry of c.
extern const uint16_t nameIndex[%d];
extern const int32_t nameBlocks[%d][%d];

} // namespace platform::unicode
""" % (LAST, BLOCK_SHIFT, BLOCK - 1, len(cidx), len(cblocks), BLOCK, len(kidx), len(kblocks), BLOCK,
       len(nidx), len(nblocks), BLOCK)

    def blocks_text(ctype, name, blocks, fmt):
        lines = ["const %s %s[%d][%d] = {" % (ctype, name, len(blocks), BLOCK)]
        for b in blocks:
            lines.append("    {")
            for i in range(0, BLOCK, 16):
                lines.append("        " + ", ".join(fmt(v) for v in b[i:i + 16]) + ",")
            lines.append("    },")
        lines.append("};")
        return "\n".join(lines)

    source = "\n\n".join([
        "// Generated by scripts/make_unicode_tables.py from the Unicode Character Database\n"
        "// (code points assigned in Unicode 5.2). Do not edit.\n"
        '#include "win32/text/UnicodeTables.h"\n\n'
        "namespace platform::unicode {",
        c_array("uint16_t", "classIndex", [str(v) for v in cidx], 4),
        blocks_text("uint16_t", "classBlocks", cblocks, lambda v: "0x%03X" % v),
        c_array("uint16_t", "caseIndex", [str(v) for v in kidx], 4),
        blocks_text("int32_t", "caseBlocks", kblocks, lambda v: str(v)),
        c_array("uint16_t", "nameIndex", [str(v) for v in nidx], 4),
        blocks_text("int32_t", "nameBlocks", nblocks, lambda v: str(v)),
        "} // namespace platform::unicode\n",
    ])
    with open(os.path.join(args.out, "UnicodeTables.h"), "w", encoding="ascii") as f:
        f.write(header)
    with open(os.path.join(args.out, "UnicodeTables.cpp"), "w", encoding="ascii") as f:
        f.write(source)
    print("class: %d blocks, case: %d blocks, name case: %d blocks of %d"
          % (len(cblocks), len(kblocks), len(nblocks), BLOCK), file=sys.stderr)


if __name__ == "__main__":
    main()
