#!/usr/bin/env python3
"""Generates the phone-model table data (server/mobileident/ModelTableData.cpp).

The table's structure, counts and rules are fixed; its values are our own inventions,
drawn here from a fixed seed, so that every run writes the same file. The output holds:

- the rows of the seven table builders, with their DL and SP property ids, ESN ranges and
  banned commands in pools that the rows index;
- the flash programmer table (69 chip families x 2 device types x 5 image types);
- the server's string-table entries 1001-1346 (model display names), 2000-2084 (flash
  programmer file names) and 3000-3086 (flash programmer descriptions).

Every rule of the table is asserted before anything is written; the same rules are checked
again by the table checker among the tests (tests/ModelTableCheckerTest.cpp).

Usage: make_model_tables.py [--out FILE]
"""

import argparse
import os
import sys

FULL = 0xFFFFFFFF

# (rows, first model id, last model id, ids with two rows)
BUILDERS = [
    (30, 1, 31, 0),
    (33, 32, 63, 1),
    (42, 64, 95, 10),
    (34, 96, 127, 2),
    (32, 128, 159, 2),
    (99, 160, 4010, 3),
    (59, 4011, 4072, 1),
]
# Builder -> number of rows with banned commands.
BANNED_ROWS = {1: 4, 2: 16, 3: 2}

FAMILIES = 69
PROGRAMMERS = 87
NO_PROGRAMMER = 87
PROGRAMMER_ENTRIES = 112
NAME_MAX, FILE_MAX, DESC_MAX = 27, 15, 26
ABSENT_NAME = 1328
PLACEHOLDER_DESC = 3014


class Rand:
    """A small linear congruential generator of our own, so the output never depends on the
    random module of one Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return self.state >> 33

    def below(self, n):
        return self.next() % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def shuffle(self, items):
        for i in range(len(items) - 1, 0, -1):
            j = self.below(i + 1)
            items[i], items[j] = items[j], items[i]
        return items

    def sample(self, items, k):
        return self.shuffle(list(items))[:k]


R = Rand(20260412)


class Row:
    def __init__(self, builder, nid):
        self.builder = builder
        self.nid = nid
        self.name_id = 0
        self.family = 0
        self.form = 1
        self.dev = 1
        self.img = 1
        self.dl = []
        self.sp = []
        self.esn = []       # empty: the default list
        self.banned = []    # (cmd, subsys, subsysCmd, code alone)


def model_ids():
    """The model ids of each builder (distinct, ascending) and the ids given two rows."""
    ids = []
    # Builder 1 leaves out model 28 (its name entry is a placeholder).
    ids.append([i for i in range(1, 32) if i != 28])
    ids.append(list(range(32, 64)))
    ids.append(list(range(64, 96)))
    ids.append(list(range(96, 128)))
    ids.append([i for i in range(128, 160) if i not in (141, 152)])
    low = [i for i in range(161, 347) if i != 328]
    low = [160] + sorted(R.sample(low, 81))
    high = sorted(R.sample(range(347, 4010), 13)) + [4010]
    ids.append(low + high)
    inner = sorted(R.sample(range(4012, 4072), 56))
    ids.append([4011] + inner + [4072])
    return ids


def build_rows():
    ids = model_ids()
    rows, builders = [], []
    for b, (count, first, last, doubled) in enumerate(BUILDERS):
        distinct = ids[b]
        assert len(distinct) + doubled == count, b
        assert distinct[0] == first and distinct[-1] == last, b
        twice = set(R.sample(distinct, doubled))
        mine = []
        for nid in distinct:
            mine.append(Row(b, nid))
            if nid in twice:
                mine.append(Row(b, nid))
        builders.append(mine)
        rows.extend(mine)
    return rows, builders


def assign_names(rows):
    """Name ids: the first row of a model id up to 346 takes 1000 + id; the others take the
    remaining entries in row order. The entries no row takes are placeholders."""
    used_ids = {r.nid for r in rows}
    gaps = [i for i in range(160, 347) if i not in used_ids and i != ABSENT_NAME - 1000]
    placeholders = sorted([28, 141, 152] + R.sample(gaps, 13))
    pool = [1000 + i for i in gaps if i not in placeholders]
    pool.reverse()
    seen = set()
    for r in rows:
        if r.nid <= 346 and r.nid not in seen:
            r.name_id = 1000 + r.nid
        else:
            r.name_id = pool.pop()
        seen.add(r.nid)
    assert not pool
    return [1000 + i for i in placeholders]


SERIES = ["Arvel", "Bostra", "Cindel", "Dravo", "Elmira", "Fennet", "Gorvan", "Halvik", "Istra",
          "Jorrel", "Kavend", "Lumira", "Morvo", "Nessar", "Orlin", "Pavra", "Quenti", "Rovane",
          "Sellet", "Tavrin", "Ulvera", "Vessin", "Worra", "Yselt", "Zarvo"]
STYLES = {1: "", 2: " Fold", 3: " Slide", 6: " Twist", 7: " Pad", 9: " Rugged"}


def model_name(r, index):
    series = SERIES[(r.family - 1) % len(SERIES)]
    text = "%s %d%02d%s" % (series, 1 + index // 100, index % 100, STYLES[r.form])
    if r.builder == 6:
        text += " Pro"
    assert len(text) <= NAME_MAX
    return text


def assign_families(rows):
    unused = set(R.sample(range(1, FAMILIES + 1), FAMILIES - 64))
    used = [f for f in range(1, FAMILIES + 1) if f not in unused]
    codes = list(used) + [used[R.below(len(used))] for _ in range(len(rows) - len(used))]
    codes.sort()
    # Chip families mostly rise with the model id, with a little local disorder.
    for i in range(0, len(codes) - 1, 7):
        j = min(len(codes) - 1, i + R.below(4))
        codes[i], codes[j] = codes[j], codes[i]
    for r, f in zip(rows, codes):
        r.family = f
    return used


def flash_table(rows, used):
    """690 entries; the families in use get 112 programmer entries in all, every programmer
    0 to 86 at least once; rows pick their device and image types among their family's."""
    table = [NO_PROGRAMMER] * (FAMILIES * 10)
    combos = {}
    extra = PROGRAMMER_ENTRIES - len(used)
    more = {}
    for f in R.sample(used, extra // 2):
        more[f] = 1
    left = extra - len(more)
    for f in R.sample([f for f in used if f in more], left):
        more[f] += 1
    for f in used:
        picks = R.sample(range(10), 1 + more.get(f, 0))
        combos[f] = sorted(picks)
    entries = sorted((f - 1) * 10 + c for f in used for c in combos[f])
    assert len(entries) == PROGRAMMER_ENTRIES
    programmers = R.shuffle(list(range(PROGRAMMERS)))
    programmers += [R.below(PROGRAMMERS) for _ in range(PROGRAMMER_ENTRIES - PROGRAMMERS)]
    for index, p in zip(entries, programmers):
        table[index] = p
    for r in rows:
        c = combos[r.family][R.below(len(combos[r.family]))]
        r.dev = 1 + c // 5
        r.img = 1 + c % 5
    return table


def assign_forms(rows):
    special = R.sample(range(len(rows)), 11)
    forms = [3] * 4 + [6] * 3 + [7] * 2 + [9] * 2
    for r in rows:
        r.form = 1 if R.below(5) < 3 else 2
    for i, f in zip(special, forms):
        rows[i].form = f


def assign_properties(rows):
    order = R.shuffle(list(range(len(rows))))
    filled = order[:len(rows) - 174]
    for n, i in enumerate(filled):
        size = 7 if n == 0 else R.between(1, 7)
        rows[i].dl = sorted(R.sample(range(1, 17), size))
    order = R.shuffle(list(range(len(rows))))
    filled = order[:len(rows) - 171]
    for n, i in enumerate(filled):
        size = 5 if n == 0 else R.between(1, 5)
        rows[i].sp = sorted(R.sample(range(1, 12), size))


def cuts(count):
    """count - 1 distinct cut points splitting 0..FFFFFFFF into count stripes."""
    points = set()
    while len(points) < count - 1:
        points.add(R.between(1, FULL))
    points = sorted(points)
    bounds = [0] + points + [FULL + 1]
    return [(bounds[i], bounds[i + 1] - 1) for i in range(count)]


def assign_esn(rows):
    by_id = {}
    for r in rows:
        by_id.setdefault(r.nid, []).append(r)
    pairs = [v for v in by_id.values() if len(v) == 2]
    assert len(pairs) == 19
    stripes = [2, 12, 8, 9, 7, 10, 8, 11, 8, 8, 9, 7, 8, 10, 6, 9, 8, 8, 8]
    assert sum(stripes) == 167 - 11
    for (first, second), k in zip(pairs, stripes):
        parts = cuts(k)
        first.esn = parts[0::2]
        second.esn = parts[1::2]
    singles = [v[0] for v in by_id.values() if len(v) == 1 and v[0].builder in (1, 3, 6)]
    chosen = [singles[len(singles) // 3], singles[len(singles) // 2], singles[-5]]
    for r, k in zip(chosen, [1, 4, 6]):
        # Stripes of the full range, every second one kept: ESNs in between stay uncovered.
        r.esn = cuts(2 * k + 1)[1::2]


BARE = [3, 12, 27, 41, 58, 90, 114]
DISPATCH = 200


def assign_banned(builders):
    sizes = R.shuffle([3] * 13 + [1, 2, 2, 4, 4, 5, 6, 9, 5])
    chosen = []
    for b, n in sorted(BANNED_ROWS.items()):
        chosen += R.sample(builders[b], n)
    dispatch = [(s, c) for s in (4, 9, 17, 33) for c in range(0, 16, 3)]
    while True:
        sets = []
        for size in sizes:
            bare = R.between(0, min(size, 4))
            cmds = [(c, 0, 0, True) for c in R.sample(BARE, bare)]
            cmds += [(DISPATCH, s, c, False) for s, c in R.sample(dispatch, size - bare)]
            sets.append(R.shuffle(cmds))
        commands = [c for cmds in sets for c in cmds]
        if len({c[0] for c in commands if c[3]}) == len(BARE) and any(not c[3] for c in commands):
            break
    for r, cmds in zip(chosen, sets):
        r.banned = cmds


def check(rows, builders, table, placeholders, names, files, descs):
    assert len(rows) == 329
    assert len({r.nid for r in rows}) == 310
    for b, (count, first, last, _) in enumerate(BUILDERS):
        mine = builders[b]
        assert len(mine) == count and mine[0].nid == first and mine[-1].nid == last
    assert all(a.nid <= b.nid for a, b in zip(rows, rows[1:]))
    assert len({r.name_id for r in rows}) == 329
    assert sum(1 for r in rows if r.name_id == 1000 + r.nid) == 238
    assert len({r.family for r in rows}) == 64
    assert {r.form for r in rows} == {1, 2, 3, 6, 7, 9}
    assert sum(1 for r in rows if r.form in (1, 2)) * 100 >= 95 * len(rows)
    for r in rows:
        assert table[(r.family - 1) * 10 + (r.dev - 1) * 5 + (r.img - 1)] != NO_PROGRAMMER
    assert sum(1 for r in rows if not r.dl) == 174
    assert sum(1 for r in rows if not r.sp) == 171
    assert sum(1 for r in rows if r.esn) == 41
    assert sum(len(r.esn) for r in rows) == 167
    assert all(1 <= len(r.esn) <= 6 for r in rows if r.esn)
    banned = [r for r in rows if r.banned]
    assert len(banned) == 22
    assert len({c[0] for r in banned for c in r.banned}) == 8
    assert len({c[:3] for r in banned for c in r.banned if c[1] == 0 and c[2] == 0}) == 7
    assert sum(1 for r in banned if len(r.banned) == 3) > 11
    assert all(1 <= len(r.banned) <= 9 and len({c[:3] for c in r.banned}) == len(r.banned) for r in banned)
    assert table.count(NO_PROGRAMMER) == 578
    assert set(table) - {NO_PROGRAMMER} == set(range(PROGRAMMERS))
    assert len(names) == 345 and ABSENT_NAME not in names
    assert sorted(names) == sorted(set(range(1001, 1347)) - {ABSENT_NAME})
    assert len(placeholders) == 16 and 1028 in placeholders
    assert all(len(t) <= NAME_MAX for t in names.values())
    assert all(len(t) <= FILE_MAX for t in files.values()) and len(files) == 85
    assert all(len(t) <= DESC_MAX for t in descs.values()) and len(descs) == 87
    assert descs[PLACEHOLDER_DESC] == "Reserved (1)"


MEMORIES = ["NOR", "NAND", "NOR+PSRAM", "NAND+DDR"]
WIDTHS = ["x8", "x16", "x32"]


def texts(rows, placeholders):
    names = {}
    for index, r in enumerate(rows):
        names[r.name_id] = model_name(r, index)
    for p in placeholders:
        names[p] = "Unknown %d" % (p - 1000)
    files = {2000 + n: "fprg_%02d.hex" % n for n in range(85)}
    descs = {}
    for n in range(PROGRAMMERS):
        descs[3000 + n] = "Loader %02d, %s %s" % (n, MEMORIES[n % 4], WIDTHS[(n // 4) % 3])
    descs[PLACEHOLDER_DESC] = "Reserved (1)"
    return names, files, descs


def cpp_string(text):
    assert all(32 <= ord(c) < 127 and c not in '"\\' for c in text)
    return 'u"%s"' % text


def write(path, rows, builders, table, names, files, descs):
    dl_pool, sp_pool, esn_pool, banned_pool = [], [], [], []
    out = []
    out.append("// Generated by server/mobileident/tools/make_model_tables.py. Do not edit.\n"
               "//\n"
               "// The rows of the seven table builders, the flash programmer table and the server's\n"
               "// string-table entries of the model names, programmer file names and descriptions.\n"
               '#include "ModelTableData.h"\n\n'
               '#include "win32/modules/Resources.h"\n\n'
               "namespace ModelTables {\n"
               "namespace {")
    row_lines = []
    for b, mine in enumerate(builders):
        lines = ["const ModelRow builder%dRows[%d] = {" % (b + 1, len(mine))]
        for r in mine:
            dl = (len(dl_pool), len(r.dl))
            dl_pool += r.dl
            sp = (len(sp_pool), len(r.sp))
            sp_pool += r.sp
            esn = (len(esn_pool), len(r.esn))
            esn_pool += r.esn
            banned = (len(banned_pool), len(r.banned))
            banned_pool += r.banned
            lines.append("    {%d, %d, %d, %d, %d, %d, {%d, %d}, {%d, %d}, {%d, %d}, {%d, %d}},"
                         % (r.nid, r.name_id, r.family, r.form, r.dev, r.img, *dl, *sp, *esn, *banned))
        lines.append("};")
        row_lines.append("\n".join(lines))

    def pool(ctype, name, values, per_line, fmt):
        lines = ["const %s %s[%d] = {" % (ctype, name, max(1, len(values)))]
        for i in range(0, len(values), per_line):
            lines.append("    " + " ".join(fmt(v) + "," for v in values[i:i + per_line]))
        lines.append("};")
        return "\n".join(lines)

    out.append(pool("int32_t", "dlIds", dl_pool, 16, str))
    out.append(pool("int32_t", "spIds", sp_pool, 16, str))
    out.append(pool("EsnRange", "esnRanges", esn_pool, 3, lambda v: "{0x%08X, 0x%08X}" % v))
    out.append(pool("BannedCommand", "bannedCommands", banned_pool, 4,
                    lambda v: "{%d, %d, %d, %s}" % (v[0], v[1], v[2], "true" if v[3] else "false")))
    out.extend(row_lines)
    builder_list = ",\n".join("        {builder%dRows, %d}" % (b + 1, len(m)) for b, m in enumerate(builders))
    out.append("const ModelTableSource generated{\n"
               "    {{\n%s,\n    }},\n"
               "    {dlIds, %d},\n    {spIds, %d},\n    {esnRanges, %d},\n    {bannedCommands, %d},\n};"
               % (builder_list, len(dl_pool), len(sp_pool), len(esn_pool), len(banned_pool)))
    strings = ["const platform::resources::StringTable modelStrings{"]
    for sid, text in sorted(list(names.items()) + list(files.items()) + list(descs.items())):
        strings.append("    {%d, %s}," % (sid, cpp_string(text)))
    strings.append("};")
    out.append("\n".join(strings))
    out.append("} // namespace")
    out.append(pool("int32_t", "flashProgrammers", table, 10, lambda v: "%2d" % v))
    out.append("// The string table lives in this unit, so every program that builds the table holds its\n"
               "// strings.\n"
               "const ModelTableSource& generatedSource()\n{\n    return generated;\n}")
    out.append("} // namespace ModelTables")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n\n".join(out) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(os.path.dirname(here), "ModelTableData.cpp"))
    args = ap.parse_args()

    rows, builders = build_rows()
    placeholders = assign_names(rows)
    used = assign_families(rows)
    table = flash_table(rows, used)
    assign_forms(rows)
    assign_properties(rows)
    assign_esn(rows)
    assign_banned(builders)
    names, files, descs = texts(rows, placeholders)
    check(rows, builders, table, placeholders, names, files, descs)
    write(args.out, rows, builders, table, names, files, descs)
    print("%d rows, %d model ids, %d programmer entries" % (len(rows), len({r.nid for r in rows}),
                                                           PROGRAMMER_ENTRIES), file=sys.stderr)


if __name__ == "__main__":
    main()
