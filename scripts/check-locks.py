#!/usr/bin/env python3
"""Checks that every lock of the production code is one that clang's thread-safety stage sees.

The platform's locks (platform/win32/sync/Lock.h: Lock, RecursiveLock, SharedLock, Condition and
their guards) are capabilities of the analysis (scripts/thread-safety.sh); the standard
library's mutexes, condition variables and guards are not, so a member they guard could be
read without its lock unseen. The check fails, naming file and line, when a source or header
outside the tests (a tests/ folder, fuzz/, bench/) names one of them: std::mutex,
std::recursive_mutex, std::timed_mutex, std::recursive_timed_mutex, std::shared_mutex,
std::shared_timed_mutex, std::condition_variable(_any), std::lock_guard, std::unique_lock,
std::scoped_lock or std::shared_lock. platform/win32/sync/Lock.h, which builds the platform's locks
on them, is the one exception. Comments and literals are not read. Files git tracks or would
track are read.

    python3 scripts/check-locks.py [checkout, default: the one holding this script]
"""

import re
import subprocess
import sys
from pathlib import Path

LOCK_HEADER = "platform/win32/sync/Lock.h"
REFUSED = re.compile(
    r"\bstd\s*::\s*(mutex|recursive_mutex|timed_mutex|recursive_timed_mutex|shared_mutex|shared_timed_mutex|"
    r"condition_variable|condition_variable_any|lock_guard|unique_lock|scoped_lock|shared_lock)\b")
SUFFIXES = (".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".inl")


def code_only(text):
    """The text with its comments, string and character literals blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def production(path):
    parts = Path(path).parts
    return path.endswith(SUFFIXES) and "tests" not in parts and parts[0] not in ("fuzz", "bench")


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True, text=True).stdout.split("\n")
    found = []
    for path in sorted(p for p in listed if p and production(p) and p != LOCK_HEADER):
        file = root / path
        if not file.is_file():
            continue
        code = code_only(file.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(code.split("\n"), 1):
            match = REFUSED.search(line)
            if match:
                found.append(f"{path}:{number}: std::{match.group(1)}")
    if found:
        print("standard locks outside " + LOCK_HEADER + " (use platform::Lock, RecursiveLock, SharedLock, "
              "Condition and their guards, which the thread-safety stage checks):", file=sys.stderr)
        for line in found:
            print("  " + line, file=sys.stderr)
        return 1
    print("every lock of the production code is one of " + LOCK_HEADER)
    return 0


if __name__ == "__main__":
    sys.exit(main())
