#!/usr/bin/env bash
# The image writes against their anchors, side by side: each pair of commands runs in turn
# (A B A B ...), RUNS times each after a round that is not counted, and their wall times are
# compared: the medians (our speed against the anchor's), the slowest of each and the machine's
# load before and after.
#   - the start-up: the batch device write (`ZelkEmmcFlash -i <image> -w <disk>`) of a 1 MiB image
#     onto a loop device, with the server running, against `dd bs=1M conv=fsync` of the same
#     image: what ours takes beyond dd's is the program's start-up and exit;
#   - the same of a dense 512 MiB image onto a loop device and onto a stand-in disk (a file of a
#     disk tree);
#   - the same of a sparse 8 GiB image holding 100 MiB, dd first, then `cmp` of the target with
#     the image over its whole size after the program's write;
#   - the dialog's write path (the file writer with its digest shown, `emmcflash_bench --write
#     ... --digest`) against `dd bs=1M | md5sum` of the same file and against the one-core MD5
#     of that file (`openssl dgst -md5`), its MD5 checked against md5sum's.
# The images and targets come from `emmcflash_bench --serve`, which also serves the program's
# connection. Needs a Release build with -DZELK_BENCH=ON and root (loop devices); the files
# take about 30 GiB under $TMPDIR.
#
# Usage: bench/emmcflash/side-by-side.sh [BUILD_DIR (build-release)] [RUNS (15)] [OTHER_RUNS (5)]
# RUNS counts the rounds of the three writes onto loop devices, OTHER_RUNS those of the rest.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
loopRuns=${2:-15}
otherRuns=${3:-5}
runs=$loopRuns
bench=$build/bench/emmcflash/emmcflash_bench
program=$build/bin/ZelkEmmcFlash
[ -x "$bench" ] && [ -x "$program" ] || { echo "build $bench and $program first" >&2; exit 2; }

work=$(mktemp -d)
mkfifo "$work/serve.in"
sleep infinity > "$work/serve.in" &
holder=$!
"$bench" --serve < "$work/serve.in" > "$work/serve.out" &
server=$!
cleanup() {
  kill "$holder" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
until grep -q '^sparseLoop=' "$work/serve.out"; do
  kill -0 "$server" 2>/dev/null || { echo "the targets could not be made" >&2; exit 1; }
  sleep 1
done
value() { sed -n "s/^$1=//p" "$work/serve.out"; }
export ZELK_ROOT; ZELK_ROOT=$(value ZELK_ROOT)
image=$(value image) small=$(value small) sparse=$(value sparse) tree=$(value tree) treeOff=$(value treeOff)
loop=$(value loop) sparseLoop=$(value sparseLoop)

# Wall milliseconds of one run of a shell command.
timed() {
  local start end
  start=$(date +%s%N)
  sh -c "$1" > /dev/null 2>&1 || echo "failed: $1" >&2
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
slowest() { tr ' ' '\n' | grep . | sort -n | tail -1; }
fastest() { tr ' ' '\n' | grep . | sort -n | head -1; }
loadavg() { uptime | sed 's/.*load average: //'; }

# pair LABEL OURS ANCHOR [anchor-first]: the two in turn (the anchor first in each round when
# asked), after one round that is not counted; prints each round, both medians with their range,
# our speed against the anchor's and the slowest of each, with the load before and after.
pair() {
  local a="" b="" i ta tb
  cat "$image" "$small" > /dev/null
  echo "$1"
  echo "  load before: $(loadavg)"
  if [ -n "${4:-}" ]; then timed "$3" > /dev/null; fi
  timed "$2" > /dev/null
  if [ -z "${4:-}" ]; then timed "$3" > /dev/null; fi
  for ((i = 0; i < runs; ++i)); do
    if [ -n "${4:-}" ]; then tb=$(timed "$3"); fi
    ta=$(timed "$2")
    if [ -z "${4:-}" ]; then tb=$(timed "$3"); fi
    a="$a $ta" b="$b $tb"
  done
  echo "  load after: $(loadavg)"
  echo "  ours (ms):  $a"
  echo "  anchor (ms):$b"
  local ma mb
  ma=$(echo "$a" | median) mb=$(echo "$b" | median)
  printf '  medians %s ms (%s to %s) against %s ms (%s to %s), %d runs each: %.2fx the speed; slowest %s ms against %s ms\n' \
    "$ma" "$(echo "$a" | fastest)" "$(echo "$a" | slowest)" "$mb" "$(echo "$b" | fastest)" "$(echo "$b" | slowest)" \
    "$runs" "$(echo "$mb / $ma" | bc -l)" "$(echo "$a" | slowest)" "$(echo "$b" | slowest)"
  last_ours=$ma last_anchor=$mb
}

ours() { echo "'$program' -i '$1' -w '$2'"; }
dd1m() { echo "dd if='$1' of='$2' bs=1M conv=fsync,notrunc status=none"; }

echo "load before: $(uptime)"
echo "block devices: $(ls /sys/block | wc -l)"
if [ -n "$loop" ]; then
  pair "start-up: 1 MiB onto a loop device, ZelkEmmcFlash -w (server running) against dd" \
    "$(ours "$small" "$loop")" "$(dd1m "$small" "$loop")"
  echo "  ours beyond dd's (medians): $((last_ours - last_anchor)) ms"
  pair "dense 512 MiB onto a loop device, ZelkEmmcFlash -w against dd" "$(ours "$image" "$loop")" \
    "$(dd1m "$image" "$loop")"
fi
# dd first, so that the program's write is the last one the target sees before cmp.
if [ -n "$sparseLoop" ]; then
  pair "sparse 8 GiB onto a loop device, ZelkEmmcFlash -w against dd" \
    "$(ours "$sparse" "$sparseLoop")" "$(dd1m "$sparse" "$sparseLoop")" anchor-first
  cmp -s "$sparse" "$sparseLoop" && echo "  cmp over the whole device: identical" || echo "  cmp: DIFFERENT"
  # The floor under any sparse write onto this device: the kernel's zero-out (the same request
  # the program makes for a hole) of the image's holes alone, after dd wrote the whole device.
  # Where the loop device's file system waits for a discard of every block it frees, this floor,
  # not the program, bounds the speed against dd.
  python3 - "$sparse" "$sparseLoop" > "$work/zero-holes.sh" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
size, hole = os.fstat(fd).st_size, 0
while hole < size:
    hole = os.lseek(fd, hole, os.SEEK_HOLE)
    if hole >= size:
        break
    try:
        data = os.lseek(fd, hole, os.SEEK_DATA)
    except OSError:
        data = size
    print(f"fallocate -z -o {hole} -l {data - hole} '{sys.argv[2]}'")
    hole = data
PY
  echo "  holes: $(wc -l < "$work/zero-holes.sh") ranges"
  pair "the floor: the kernel's zero-out of the sparse image's holes alone onto the same loop device, against dd" \
    "sh '$work/zero-holes.sh'" "$(dd1m "$sparse" "$sparseLoop")" anchor-first
fi
runs=$otherRuns
mv "$treeOff" "$tree"
pair "dense 512 MiB onto a stand-in disk, ZelkEmmcFlash -w against dd" "$(ours "$image" "$tree/dev/sdx")" \
  "$(dd1m "$image" "$tree/dev/sdx")"
# dd first, so that the program's write is the last one the target sees before cmp.
pair "sparse 8 GiB onto a stand-in disk, ZelkEmmcFlash -w against dd" \
  "$(ours "$sparse" "$tree/dev/sdy")" "$(dd1m "$sparse" "$tree/dev/sdy")" anchor-first
cmp -s "$sparse" "$tree/dev/sdy" && echo "  cmp over the whole stand-in: identical" || echo "  cmp: DIFFERENT"
mv "$tree" "$treeOff"
write="'$bench' --write '$image' '$work/written.img' --digest"
pair "dialog's write path against dd | md5sum" "$write" "dd if='$image' bs=1M status=none | md5sum"
pair "dialog's write path against the one-core MD5 of the file (openssl dgst -md5)" "$write" \
  "openssl dgst -md5 '$image'"
shown=$(sh -c "$write" | sed -n 's/^MD5: //p')
summed=$(md5sum < "$image" | cut -c1-32)
[ "${shown,,}" = "$summed" ] && echo "  its MD5 $shown is md5sum's" || echo "  its MD5 $shown is NOT md5sum's $summed"
echo "load after: $(uptime)"
