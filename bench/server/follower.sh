#!/usr/bin/env bash
# The time a client waits when it arrives just as the last client left, against one arriving at a
# running server: `ZelkEmmcFlash -l` run back to back as whole processes in a fresh state root,
# first with the automatic shutdown on (each client arrives as the server its predecessor left
# lingers, and is served by it; past the linger, as it stops, by the next one), then with it off
# and the server running. Prints
# the median and the slowest of each, the difference of the medians (goal: within 50 ms) and the
# failures, each with what it said. `runs` 2000 is the long series: its failures are what counts.
#
#   bench/server/follower.sh [build-dir] [runs (50)] [largest random pause between clients, ms (0)]
set -euo pipefail
build=${1:-build}
runs=${2:-50}
pause_ms=${3:-0}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-follower.XXXXXX")
export ZELK_ROOT=$work/root
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$bin/ZelkServer" -RegServer
mkdir -p "$ZELK_ROOT/data/Brevanta/ZELK"

# Runs the clients; prints one time in ms a line into $1, and each failure on standard error.
series() {
  local times=$1 failures=0 i start end said
  : >"$times"
  for ((i = 0; i < runs; i++)); do
    if [ "$pause_ms" -gt 0 ]; then sleep "$(printf '0.%03d' $((RANDOM % (pause_ms + 1))))"; fi
    start=$(date +%s%N)
    if ! said=$("$bin/ZelkEmmcFlash" -l "$work/disks.csv" 2>&1 >/dev/null); then
      failures=$((failures + 1))
      echo "run $i failed: $said" >&2
    fi
    end=$(date +%s%N)
    echo $(((end - start) / 1000000)) >>"$times"
  done
  echo "$failures"
}

summary() { # median and slowest of a file of times
  sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%d %d\n", t[int((NR + 1) / 2)], t[NR] }'
}

# Following: the automatic shutdown on (the default). The first client starts the server and
# follows nobody: it is not timed.
"$bin/ZelkReg" add 'HKLM\SOFTWARE\Brevanta\ZELK\Settings' /v AutoServerShutdown /t REG_DWORD /d 1 /f >/dev/null
"$bin/ZelkEmmcFlash" -l "$work/disks.csv" >/dev/null
follow_failures=$(series "$work/follow.txt")
# Wait for the last server to end before the setting changes.
while ls "$ZELK_ROOT/run/com/"*.s >/dev/null 2>&1; do sleep 0.05; done

# Running: the automatic shutdown off, one server started by hand.
"$bin/ZelkReg" add 'HKLM\SOFTWARE\Brevanta\ZELK\Settings' /v AutoServerShutdown /t REG_DWORD /d 0 /f >/dev/null
"$bin/ZelkServer" >"$work/server.out" 2>&1 &
server_pid=$!
until grep -q "serving" "$work/server.out" 2>/dev/null; do sleep 0.05; done
running_failures=$(series "$work/running.txt")

read -r follow_median follow_slowest < <(summary "$work/follow.txt")
read -r running_median running_slowest < <(summary "$work/running.txt")
echo "runs: $runs each, random pause 0-$pause_ms ms; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "following the last client: median $follow_median ms, slowest $follow_slowest ms, failures $follow_failures"
echo "at a running server:       median $running_median ms, slowest $running_slowest ms, failures $running_failures"
echo "difference of the medians: $((follow_median - running_median)) ms (goal: within 50 ms)"
[ "$follow_failures" -eq 0 ] && [ "$running_failures" -eq 0 ]
