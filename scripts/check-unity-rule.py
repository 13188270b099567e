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
    function), which would reach its batch's later sources;
  - two sources of one target (a library or program with its folder's CMakeLists.txt; a test
    program's sources under its tests/ folder) declare the same file-local name: a name of an
    anonymous namespace (an unscoped enumeration's values included), or a static function or
    variable or a const one at namespace scope. In one unity source the two meet: a redefinition,
    or worse an overload set, where a call may bind to the neighbour's helper. Aliases that name
    the same thing (`using T = AtomType;` in two sources) are no clash. The sources that
    compile alone (cmake/Zelk.cmake's _zelk_unity_alone) and the fuzz targets, which are no
    unity builds, are left out, as are test sources (their names are in their own namespace).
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


KEYWORDS = set("""alignas alignof auto bool char char8_t char16_t char32_t class const consteval
constexpr constinit decltype delete double enum explicit extern float friend inline int long mutable
namespace noexcept operator return short signed static static_assert struct template thread_local
typedef typename union unsigned using virtual void volatile""".split())


def without_attributes(text):
    text = re.sub(r"\[\[.*?\]\]", " ", text, flags=re.S)
    return re.sub(r"__attribute__\s*\(\(.*?\)\)", " ", text, flags=re.S)


def without_template_heads(text):
    """A declaration without its leading template<...> heads."""
    while True:
        match = re.match(r"\s*template\s*<", text)
        if not match:
            return text
        depth = 0
        i = match.end() - 1
        while i < len(text):
            if text[i] == "<":
                depth += 1
            elif text[i] == ">":
                depth -= 1
                if depth == 0:
                    break
            i += 1
        text = text[i + 1:]


def declarator_end(text):
    """Where the declared name of a function or variable declaration ends: the first (, =, [,
    { or ; outside template arguments."""
    depth = 0
    for i, c in enumerate(text):
        if c == "<":
            depth += 1
        elif c == ">" and depth > 0:
            depth -= 1
        elif depth == 0 and c in "(=[{;":
            return i
    return len(text)


def declared_name(statement):
    """The name a namespace-scope declaration (its text up to its { or ;) declares, with the
    alias's target for an alias (else None); None for what declares no name of its own (a call,
    an out-of-class member, an operator, a using-declaration, a static_assert)."""
    text = " ".join(without_template_heads(without_attributes(statement)).split())
    if not text or re.match(r"(static_assert|friend|using namespace)\b", text):
        return None
    match = re.match(r"(?:typedef\s+)?(?:class|struct|union|enum(?:\s+(?:class|struct))?)\s+(\w+)\s*"
                     r"(?:final\s*)?(?::.*)?$", text)
    if match:
        return match.group(1), None
    match = re.match(r"(?:using|namespace)\s+(\w+)\s*=\s*(.*)$", text)
    if match:
        return match.group(1), match.group(2).strip()
    if text.startswith("using") or text.startswith("typedef"):
        return None
    end = declarator_end(text)
    head = text[:end].rstrip()
    match = re.search(r"([A-Za-z_]\w*)$", head)
    if not match or re.search(r"\boperator\b", head):
        return None
    before = head[:match.start()].rstrip()
    name = match.group(1)
    if re.fullmatch(r"[A-Z][A-Z0-9_]+", name) and end < len(text) and text[end] == "(":
        # An annotation after a variable's name (`int count ZELK_GUARDED_BY(lock)`).
        match = re.search(r"([A-Za-z_]\w*)$", before)
        if not match:
            return None
        name = match.group(1)
        before = before[:match.start()].rstrip()
    if not before or before.endswith("::") or before.endswith("~") or name in KEYWORDS:
        return None
    return name, None


def is_function(statement):
    text = without_template_heads(without_attributes(statement))
    end = declarator_end(text)
    return end < len(text) and text[end] == "("


def file_local_names(lines):
    """The names a source declares for itself alone, as (name, alias target or None): those of
    its anonymous namespaces (an unscoped enumeration's values included) and its static
    functions and variables and const variables at namespace scope."""
    code = "\n".join("" if line.preprocessor else line.code for line in lines)
    blocks = []
    statement = []
    found = []

    def at_namespace_scope():
        return all(kind.startswith("namespace") or kind == "extern" for kind in blocks)

    def consider(text):
        if not at_namespace_scope():
            return
        plain = without_template_heads(without_attributes(text)).strip()
        local = "namespace " in blocks or re.match(r"static\b", plain) or (
            re.match(r"(static\s+)?(constexpr|const)\b", plain) and not is_function(plain))
        name = declared_name(text) if local else None
        if name:
            found.append(name)

    for c in code:
        if c == "{":
            text = "".join(statement)
            kind = block_kind(text)
            if not kind.startswith("namespace") and kind != "extern":
                consider(text)
                if ("namespace " in blocks and at_namespace_scope()
                        and re.match(r"\s*(typedef\s+)?enum\s+(?!class\b|struct\b)", without_attributes(text))):
                    kind = "enum"
            blocks.append(kind)
            statement = []
        elif c == "}":
            if blocks and blocks[-1] == "enum":
                for value in "".join(statement).split(","):
                    match = re.match(r"\s*([A-Za-z_]\w*)", value)
                    if match:
                        found.append((match.group(1), None))
            if blocks:
                blocks.pop()
            statement = []
        elif c == ";":
            if not (blocks and blocks[-1] == "enum"):
                consider("".join(statement))
            statement = []
        else:
            statement.append(c)
    return found


def unity_group(root, relative):
    """The target a source compiles in: the nearest folder above it with a CMakeLists.txt, and
    its test program when the source is under that folder's tests/. (A folder whose
    CMakeLists.txt makes two targets counts as one: the check then asks a little more.)"""
    folders = relative.parts[:-1]
    for n in range(len(folders), -1, -1):
        if (root.joinpath(*folders[:n]) / "CMakeLists.txt").is_file():
            below = folders[n:]
            return "/".join(folders[:n]) + (" tests" if below and below[0] == "tests" else "")
    return ""


def alone_sources(root):
    """The sources that compile alone: cmake/Zelk.cmake's _zelk_unity_alone."""
    text = (root / "cmake" / "Zelk.cmake").read_text(encoding="utf-8")
    match = re.search(r"set\(_zelk_unity_alone\b(.*?)\)\s*\n", text, re.S)
    if not match:
        raise SystemExit("check-unity-rule: no _zelk_unity_alone list in cmake/Zelk.cmake")
    return {Path(word) for line in match.group(1).split("\n") for word in line.split("#")[0].split()}


def clashes(names_by_group):
    """(group, name, sources) for each file-local name that two sources of a group declare,
    unless every declaration is an alias of one and the same target."""
    found = []
    for group, names in sorted(names_by_group.items()):
        for name, declarations in sorted(names.items()):
            sources = sorted({source for source, _ in declarations})
            targets = {target for _, target in declarations}
            if len(sources) > 1 and not (len(targets) == 1 and None not in targets):
                found.append((group, name, sources))
    return found


def tracked_sources(root):
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.cpp"],
                            check=True, capture_output=True, text=True).stdout.split("\n")
    return sorted({root / name for name in listed if name and (root / name).is_file()})


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    failures = []
    alone = alone_sources(root)
    names_by_group = {}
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
        elif relative not in alone and relative.parts[0] != "fuzz":
            names = names_by_group.setdefault(unity_group(root, relative), {})
            for name, target in set(file_local_names(lines)):
                names.setdefault(name, set()).add((str(relative), target))
    for group, name, sources in clashes(names_by_group):
        failures.append(f"{sources[0]}: the file-local name `{name}` is also file-local in "
                        f"{', '.join(sources[1:])}: one unity batch of {group or 'the top folder'} "
                        "may hold them both (rename one, or share one helper)")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"check-unity-rule: {len(failures)} fault(s); see the comment of cmake/Zelk.cmake's "
              "_zelk_unity for the rule", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
