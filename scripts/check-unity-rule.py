#!/usr/bin/env python3
"""Checks the rule that lets every source join a unity batch.

The libraries, programs and test programs compile as unity builds: CMake joins up to eight of a
target's sources into one, so what one source declares at its top reaches every later source of
the same batch, and the batches shift as files come and go. The check fails when:
  - a test source (a .cpp under a tests/ folder with a TEST, TEST_F, TEST_P, TYPED_TEST or
    TYPED_TEST_P in it) does not hold all of its code, its tests included, in one namespace
    named after the file, <file>_test (the file name made an identifier: RegistryStoreTest.cpp
    has `namespace RegistryStoreTest_test`), opened after its #include lines and closed at its
    end, or holds an anonymous namespace (a class of the file's namespace deriving from a
    class of an anonymous one is what GCC's -Wsubobject-linkage reports in a unity source);
  - any .cpp has a `using namespace` at file scope (outside every namespace, class and
    function), which would reach its batch's later sources.
Sources of a tests/ folder without tests (helpers shared through headers, loaded fixtures) keep
their own namespaces. Files git tracks or would track are read.

    python3 scripts/check-unity-rule.py [checkout, default: the one holding this script]
"""

import re
import subprocess
import sys
from pathlib import Path

TEST_MACRO = re.compile(r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(", re.M)


class Line:
    """One source line: the blocks open before it (outermost first, each "namespace <name>" with
    an empty name for an anonymous one, "extern" for a linkage block, or "other"), its code with
    comments and literals blanked, whether it is a preprocessor line (or a continuation of one)."""

    def __init__(self, blocks, code, preprocessor):
        self.blocks = blocks
        self.depth = len(blocks)
        self.code = code
        self.preprocessor = preprocessor


def literal_end(raw, i):
    """Where the string or character literal whose opening quote is raw[i] ends (past its
    closing quote, or the line's end)."""
    quote = raw[i]
    i += 1
    while i < len(raw) and raw[i] != quote:
        i += 2 if raw[i] == "\\" else 1
    return i + 1


def digit_separator(raw, i):
    """Whether the quote at raw[i] separates the digits of a number (1'000) rather than opening
    a character literal (u'x' included)."""
    j = i
    while j > 0 and (raw[j - 1].isalnum() or raw[j - 1] in "_'"):
        j -= 1
    return j < i and raw[j].isdigit()


def block_kind(opening):
    """What a brace opens, from the code before it."""
    match = re.search(r"\bnamespace\s*([\w:]*)\s*$", opening)
    if match:
        return "namespace " + match.group(1)
    if re.fullmatch(r'\s*extern\s*""\s*', opening):
        return "extern"
    return "other"


def scan(text):
    """Splits a C++ source into Lines, following comments, string, character and raw string
    literals, so that braces in them are not counted."""
    lines = []
    blocks = []
    statement = []  # the code since the last ;, { or }: what a { opens
    state = None  # None, "block" (comment), or ("raw", delimiter)
    continued = False
    for raw in text.split("\n"):
        code = []
        stripped = raw.lstrip()
        preprocessor = continued or (state is None and stripped.startswith("#"))
        continued = preprocessor and raw.endswith("\\")
        start_blocks = tuple(blocks)
        i = 0
        n = len(raw)
        while i < n:
            c = raw[i]
            if state == "block":
                end = raw.find("*/", i)
                if end < 0:
                    i = n
                else:
                    i = end + 2
                    state = None
                code.append(" ")
                continue
            if isinstance(state, tuple):
                close = ")" + state[1] + '"'
                end = raw.find(close, i)
                if end < 0:
                    i = n
                else:
                    i = end + len(close)
                    state = None
                code.append('""')
                continue
            if raw.startswith("//", i):
                break
            if raw.startswith("/*", i):
                state = "block"
                i += 2
                continue
            if c == '"':
                j = i - 1
                while j >= 0 and (raw[j].isalnum() or raw[j] == "_"):
                    j -= 1
                prefix = raw[j + 1:i]
                if prefix in ("R", "u8R", "uR", "UR", "LR"):
                    open_paren = raw.find("(", i)
                    state = ("raw", raw[i + 1:open_paren])
                    i = open_paren + 1
                    code.append('""')
                    continue
                i = literal_end(raw, i)
                code.append('""')
                continue
            if c == "'" and not digit_separator(raw, i):
                i = literal_end(raw, i)
                code.append("''")
                continue
            if not preprocessor:
                if c == "{":
                    blocks.append(block_kind("".join(statement)))
                    statement = []
                elif c == "}":
                    if blocks:
                        blocks.pop()
                    statement = []
                elif c == ";":
                    statement = []
                else:
                    statement.append(c)
            code.append(c)
            i += 1
        if not preprocessor:
            statement.append(" ")
        lines.append(Line(start_blocks, "".join(code), preprocessor))
    return lines


def namespace_name(path):
    """The namespace a test source holds its code in: its file name made an identifier."""
    return re.sub(r"\W", "_", path.stem) + "_test"


def leaking_using(lines, own):
    """The numbers (from 1) of the lines with a `using namespace` in no function or class: at
    file scope, or in a namespace that a later source of the batch may open too (an anonymous
    one included, which is one namespace in a unity source). Only the file's own namespace, own
    (a test source's <file>_test), keeps it to the file."""
    found = []
    for number, line in enumerate(lines, 1):
        if line.preprocessor or not re.search(r"\busing\s+namespace\b", line.code):
            continue
        if any(kind == "other" for kind in line.blocks):
            continue
        if own and line.blocks and line.blocks[0] == "namespace " + own:
            continue
        found.append(number)
    return found


def test_source_faults(path, lines):
    """What is wrong with a test source's wrapping, as (line, text) pairs."""
    name = namespace_name(path)
    faults = []
    code = [(number, line) for number, line in enumerate(lines, 1) if line.code.strip()]
    outside = [(number, line) for number, line in code if not line.preprocessor]
    if not outside:
        return [(1, "no code")]
    first_number, first = outside[0]
    last_number, last = outside[-1]
    if not re.fullmatch(r"\s*namespace\s+" + name + r"\s*\{\s*", first.code) or first.depth != 0:
        faults.append((first_number, f"the file's code does not begin with `namespace {name} {{`"))
    elif not (re.fullmatch(r"\s*\}\s*", last.code) and last.depth == 1):
        faults.append((last_number, f"`namespace {name}` is not closed on the file's last line of code"))
    else:
        for number, line in outside[1:-1]:
            if line.depth == 0:
                faults.append((number, f"code outside `namespace {name}`"))
                break
    for number, line in code:
        if line.preprocessor and number > first_number and re.match(r"\s*#\s*include\b", line.code):
            faults.append((number, f"an #include inside `namespace {name}`"))
    for number, line in outside:
        if re.search(r"\bnamespace\s*\{", line.code):
            faults.append((number, "an anonymous namespace"))
    return faults


def tracked_sources(root):
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.cpp"],
                            check=True, capture_output=True, text=True).stdout.split("\n")
    return sorted({root / name for name in listed if name and (root / name).is_file()})


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    failures = []
    for path in tracked_sources(root):
        relative = path.relative_to(root)
        text = path.read_text(encoding="utf-8", errors="replace")
        lines = scan(text)
        test_source = "tests" in relative.parts[:-1] and TEST_MACRO.search(text)
        for number in leaking_using(lines, namespace_name(path) if test_source else None):
            failures.append(f"{relative}:{number}: `using namespace` outside every function and class "
                            "(it reaches the later sources of a unity batch)")
        if test_source:
            failures += [f"{relative}:{number}: {what}" for number, what in test_source_faults(path, lines)]
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"check-unity-rule: {len(failures)} fault(s); see the comment of cmake/Zelk.cmake's "
              "_zelk_unity for the rule", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
