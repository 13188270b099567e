#!/usr/bin/env python3
"""What a test run left behind in its temporary folder (the first argument), where every test
makes its folders and files: the processes whose ZELK_ROOT or working folder lies there, and
whatever the folder still holds once they are gone. A server that a test's last client left ends
on its own within its grace (5 s), so each such process has 15 s to end; one still running then
is named and ended (SIGKILL). Each folder or file still in the temporary folder is named. The
exit status is 1 when anything was left."""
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
    entries = sorted(os.listdir(folder))
    for name in entries:
        print(f"left in the temporary folder by a test: {os.path.join(folder, name)}", file=sys.stderr)
    return 1 if left or entries else 0


if __name__ == "__main__":
    sys.exit(main())
