#!/usr/bin/env python3
"""Checks the layering of the libraries.

Reads the libraries of the tree's CMakeLists.txt files (those git tracks or would track): every
zelk_module(<name> ... DEPS ... TEST_DEPS ...) call, every add_library(<name> ...) with a name
written out, and the target_link_libraries(<library> ...) calls that add to them. It fails when:
  - the graph of the libraries (zelk_module's DEPS and the libraries that target_link_libraries
    adds; TEST_DEPS and the test programs left out, since a test program may link what is above
    its library) has a cycle; each cycle is printed as a -> b -> ... -> a;
  - a library links one of a higher layer (LAYERS below: each library is of the layer of the
    folder whose CMakeLists.txt makes it; a library of a tests/ folder is test code, left out like
    the test programs), or is made in a folder that no layer holds;
  - the layer picture of docs/architecture.md (the top-level folders that start the lines of the
    block under "## Layers", lowest first) lists other folders, or in another order, than LAYERS;
  - a row of the module table in docs/architecture.md stands above a row of a lower layer (the
    rows go up the layers, each row of the layer of the first folder its folder column names),
    names a zelk_module library whose folder column does not start with the folder that makes it,
    or names one whose DEPS column lists other libraries of ours than CMake links it with. The
    column names a library without its "zelk_" prefix and with spaces for underscores ("server
    contract"); a parenthesis in it is a remark and is not read, and a name that is no library
    of ours (SQLite, Boost.Regex) is not compared.
A DEPS list that CMake would expand (a variable) cannot be read here and fails the check too.
Names CMake makes from a variable (the libraries of a foreach, of a function) are not read.

    python3 scripts/check-deps.py [checkout, default: the one holding this script]
"""

import re
import subprocess
import sys
from pathlib import Path

KEYWORDS = {"INCLUDE_ROOT", "DEPS", "TEST_DEPS", "EXCLUDE", "WIDE", "WIDE_ONLY"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}
TABLE = Path("docs/architecture.md")

# The layers, lowest first, each with its top-level folders. A library may link libraries of its
# own layer and of the layers below it, never one above.
LAYERS = [
    ("platform", ["platform"]),      # the stand-ins for the Windows services
    ("foundation", ["foundation"]),  # the in-house library
    ("contract", ["contract"]),      # the interfaces, packets and component base of every program
    ("support", ["support"]),        # the logger and the settings the server and programs share
    ("server", ["server"]),          # ZelkServer
    ("outside", ["outside"]),        # the components and tools around the server
    ("programs", ["configapp", "emmcflash"]),
    ("tests", ["testing", "bench", "fuzz"]),  # the harness, benchmarks and fuzz targets
]


def layer_of(rel):
    """(rank, layer name) of the library that the CMakeLists.txt at rel makes, or None."""
    top = Path(rel).parts[0] if len(Path(rel).parts) > 1 else ""
    for rank, (name, folders) in enumerate(LAYERS):
        if top in folders:
            return rank, name
    return None


def is_test_code(rel):
    return "tests" in Path(rel).parts[:-1]


def strip_comments(text):
    """The text without its CMake line comments (a '#' outside quotes up to the line's end)."""
    out = []
    for line in text.splitlines():
        quoted = False
        cut = len(line)
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                cut = i
                break
        out.append(line[:cut])
    return "\n".join(out)


def calls(text, command):
    """The argument lists of one CMakeLists.txt's calls of a command, as token lists."""
    text = strip_comments(text)
    for match in re.finditer(r"(?<![A-Za-z0-9_])" + command + r"\s*\(", text):
        depth = 1
        i = match.end()
        while i < len(text) and depth:
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        if depth:
            raise ValueError(f"a {command} call is not closed")
        yield text[match.end():i - 1].split()


def list_files(root):
    """The CMakeLists.txt files of the checkout, relative to it: those git tracks or would
    track, or, outside a git checkout, all of them but those under build folders and hidden ones."""
    try:
        return subprocess.run(
            ["git", "-C", str(root), "ls-files", "--cached", "--others", "--exclude-standard",
             "--", "CMakeLists.txt", "*/CMakeLists.txt"],
            check=True, capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return [str(p.relative_to(root)) for p in root.rglob("CMakeLists.txt")
                if not any(part.startswith((".", "build")) for part in p.relative_to(root).parts[:-1])]


def read_libraries(root):
    """The zelk_module libraries ({name: {"DEPS", "TEST_DEPS", "LINKS", "file"}}), the libraries
    of add_library ({name: file}) and the problems met."""
    listed = list_files(root)
    modules, plain, links = {}, {}, {}
    problems = []
    for rel in sorted(set(listed)):
        path = root / rel
        if not path.is_file():
            continue
        text = path.read_text()
        for tokens in calls(text, "zelk_module"):
            if not tokens:
                problems.append(f"{rel}: a zelk_module call without a name")
                continue
            name, lists, current = tokens[0], {"DEPS": [], "TEST_DEPS": []}, None
            for token in tokens[1:]:
                if token in KEYWORDS:
                    current = token if token in lists else None
                elif current:
                    if "$" in token:
                        problems.append(f"{rel}: {name}'s {current} holds {token}, which only CMake can read")
                    lists[current].append(token)
            if name in modules:
                problems.append(f"{rel}: {name} is also made in {modules[name]['file']}")
            modules[name] = {**lists, "file": rel}
        for tokens in calls(text, "add_library"):
            if tokens and "$" not in tokens[0]:
                plain[tokens[0]] = rel
        for tokens in calls(text, "target_link_libraries"):
            if not tokens or "$" in tokens[0] or tokens[0].endswith("_tests"):
                continue
            links.setdefault(tokens[0], []).extend(
                t for t in tokens[1:] if t not in LINK_KEYWORDS and "$" not in t and not t.startswith("-"))
    for name, m in modules.items():
        m["LINKS"] = m["DEPS"] + links.get(name, [])
        m["LINKS_ONLY"] = links.get(name, [])
    return modules, plain, links, problems


def graph_of(modules, plain, links):
    """{library: set of libraries it links}, over the libraries of ours only; a "<name>_w" that
    no call names is the UTF-16 build of <name>, one node with it."""
    known = set(modules) | set(plain)

    def node(name):
        if name not in known and name.endswith("_w") and name[:-2] in modules:
            return name[:-2]
        return name

    graph = {name: set() for name in known}
    for name in known:
        deps = modules[name]["LINKS"] if name in modules else links.get(name, [])
        graph[name] |= {node(d) for d in deps if node(d) in known}
    return graph


def cycles(graph):
    """Every elementary cycle found by a depth-first search, each once, as a list of nodes."""
    found = []
    seen_keys = set()
    state = {}  # 1: on the search path, 2: done

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for dep in sorted(graph.get(node, ())):
            if state.get(dep) == 1:
                cycle = path[path.index(dep):]
                key = frozenset(cycle)
                if key not in seen_keys:
                    seen_keys.add(key)
                    found.append(cycle + [dep])
            elif dep not in state:
                visit(dep, path)
        path.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def layer_problems(modules, plain, links):
    """A library that links one of a higher layer, or that no layer holds."""
    files = {**plain, **{name: m["file"] for name, m in modules.items()}}
    known = set(files)
    problems = []
    for name in sorted(known):
        rel = files[name]
        if is_test_code(rel):
            continue
        layer = layer_of(rel)
        if layer is None:
            problems.append(f"{rel}: {name} is made in a folder that no layer of scripts/check-deps.py holds")
            continue
        deps = modules[name]["LINKS"] if name in modules else links.get(name, [])
        for dep in sorted(set(deps)):
            if dep not in known and dep.endswith("_w") and dep[:-2] in known:
                dep = dep[:-2]
            if dep not in known:
                continue
            dep_layer = layer_of(files[dep])
            if dep_layer is not None and dep_layer[0] > layer[0]:
                problems.append(f"{rel}: {name} ({layer[1]}) links {dep} of the higher layer "
                                f"{dep_layer[1]} ({files[dep]})")
    return problems


def picture_problems(text):
    """The layer picture's top-level folders, lowest first, against LAYERS."""
    lines = text.splitlines()
    try:
        start = lines.index("## Layers")
    except ValueError:
        return [f"{TABLE} has no section '## Layers'"]
    block, inside = [], False
    for line in lines[start + 1:]:
        if line.startswith("```"):
            if inside:
                break
            inside = True
            continue
        if inside:
            match = re.match(r"([a-z][\w-]*)/", line)
            if match:
                block.append(match.group(1))
    expected = [folder for _, folders in LAYERS for folder in folders]
    ranks = [layer_of(folder + "/x")[0] for folder in block if folder in expected]
    if sorted(block) != sorted(expected) or ranks != sorted(ranks):
        return [f"{TABLE}: the layer picture lists {', '.join(block) or 'no folder'}; "
                f"scripts/check-deps.py's layers, lowest first, are {', '.join(expected)}"]
    return []


def table_rows(text):
    """(module, folder cell, DEPS cell, line number) of each row of the module table."""
    lines = text.splitlines()
    header = None
    for number, line in enumerate(lines, 1):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            if line.startswith("|") and [c.lower() for c in cells[:3]] == ["module", "folder", "deps"]:
                header = number
            continue
        if not line.startswith("|"):
            break
        if set(line.replace("|", "").strip()) <= set("-: "):
            continue
        names = re.findall(r"`([^`]+)`", cells[0])
        if names and len(cells) >= 3:
            yield names[0], cells[1], cells[2], number
    if header is None:
        raise ValueError(f"{TABLE} has no module table (a header row 'module | folder | DEPS')")


def table_deps(cell, known):
    """The libraries of ours that a DEPS cell names."""
    cell = re.sub(r"\([^)]*\)", "", cell)
    out = set()
    for word in re.split(r",|;|\band\b", cell):
        word = word.strip().strip("`").strip()
        if not word:
            continue
        name = word if word.startswith("zelk_") else "zelk_" + re.sub(r"\s+", "_", word)
        if name not in known and name + "_w" in known:
            name += "_w"
        if name in known:
            out.add(name)
    return out


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    modules, plain, links, problems = read_libraries(root)
    if not modules:
        problems.append("no zelk_module call found")

    graph = graph_of(modules, plain, links)
    files = {**plain, **{name: m["file"] for name, m in modules.items()}}
    for cycle in cycles(graph):
        problems.append("the libraries' DEPS form a cycle: " + " -> ".join(cycle) + " ("
                        + ", ".join(sorted({files[n] for n in cycle[:-1]})) + ")")

    problems += layer_problems(modules, plain, links)

    table = root / TABLE
    try:
        text = table.read_text()
        problems += picture_problems(text)
        above = None
        for name, folder_cell, cell, line in table_rows(text):
            row_layer = layer_of(folder_cell.strip().strip("`") + "/x")
            if row_layer is None:
                problems.append(f"{TABLE}:{line}: the row of {name} names a folder that no layer holds")
            elif above is not None and row_layer[0] < above[0]:
                problems.append(f"{TABLE}:{line}: the row of {name} ({row_layer[1]}) stands below a row of "
                                f"the higher layer {above[1]}")
            above = row_layer or above
            if name not in modules:
                continue
            folder = str(Path(modules[name]["file"]).parent)
            written = re.split(r"[\s,;(]", folder_cell.strip().strip("`"), maxsplit=1)[0].rstrip("/")
            if written != folder:
                problems.append(f"{TABLE}:{line}: the row of {name} names the folder {written or 'none'}, "
                                f"but {modules[name]['file']} makes it")
            known = set(modules) | set(plain)
            listed = table_deps(cell, known)
            actual = {d for d in modules[name]["LINKS"] if d in known}
            if listed != actual:
                missing = ", ".join(sorted(actual - listed)) or "none"
                extra = ", ".join(sorted(listed - actual)) or "none"
                problems.append(f"{TABLE}:{line}: the row of {name} lists other DEPS than "
                                f"{modules[name]['file']} (missing: {missing}; not in CMake: {extra})")
    except (OSError, ValueError) as error:
        problems.append(str(error))

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"{len(graph)} libraries, no cycle in their DEPS, none links a higher layer; "
          f"{TABLE} agrees with them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
