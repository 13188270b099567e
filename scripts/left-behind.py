#!/usr/bin/env python3
"""The processes that a test run left behind: those whose ZELK_ROOT or working folder lies in the
run's temporary folder (the first argument). A server that a test's last client left ends on
its own within its grace (5 s), so each such process has 15 s to end; one still running then is
named and ended (SIGKILL), and the exit status is 1."""
import os
import signal
import sys
import time


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def running_under(folder):
    left = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cwd = os.path.realpath(os.readlink(f"/proc/{entry}/cwd"))
            with open(f"/proc/{entry}/environ", "rb") as environ:
                variables = environ.read().split(b"\0")
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # ended meanwhile, or not ours to read
        roots = [v[len(b"ZELK_ROOT="):].decode(errors="replace") for v in variables if v.startswith(b"ZELK_ROOT=")]
        if under(cwd, folder) or any(under(os.path.realpath(root), folder) for root in roots if root):
            left.append((int(entry), command))
    return left


def main():
    folder = os.path.realpath(sys.argv[1])
    deadline = time.monotonic() + 15
    left = running_under(folder)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = running_under(folder)
    for pid, command in left:
        print(f"left running by a test: process {pid}: {command}", file=sys.stderr)
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
