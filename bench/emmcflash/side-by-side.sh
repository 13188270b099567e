#!/usr/bin/env bash
# The image writes against their anchors, side by side: each pair of commands runs in turn
# (A B A B ...), RUNS times each, and the medians of their wall times are compared.
#   - the batch device write (`ZelkEmmcFlash -i <image> -w <disk>`) of a dense 1 GiB image
#     against `dd bs=1M conv=fsync` onto the same loop device and the same stand-in disk;
#   - the same of a sparse 8 GiB image holding 100 MiB, dd first, then `cmp` of the target
#     with the image over its whole size after the program's write;
#   - the dialog's write path (the file writer with its digest shown, `emmcflash_bench --write
#     ... --digest`) against `dd bs=1M | md5sum` of the same file and against the one-core MD5
#     of that file (`openssl dgst -md5`), its MD5 checked against md5sum's.
# The images and targets come from `emmcflash_bench --serve`, which also serves the program's
# connection. Needs a Release build with -DZELK_BENCH=ON and root (loop devices); the files
# take about 30 GiB under $TMPDIR.
#
# Usage: bench/emmcflash/side-by-side.sh [BUILD_DIR (build-release)] [RUNS (5)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
runs=${2:-5}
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
image=$(value image) sparse=$(value sparse) tree=$(value tree) treeOff=$(value treeOff)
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

# pair LABEL OURS ANCHOR [anchor-first]: the two in turn (the anchor first in each round when
# asked); prints both medians and our speed against the anchor's.
pair() {
  local a="" b="" i
  cat "$image" > /dev/null
  for ((i = 0; i < runs; ++i)); do
    if [ -n "${4:-}" ]; then b="$b $(timed "$3")"; fi
    a="$a $(timed "$2")"
    if [ -z "${4:-}" ]; then b="$b $(timed "$3")"; fi
  done
  local ma mb
  ma=$(echo "$a" | median) mb=$(echo "$b" | median)
  printf '%s: %s ms against %s ms (medians of %d): %.2fx the speed\n' "$1" "$ma" "$mb" "$runs" \
    "$(echo "$mb / $ma" | bc -l)"
}

ours() { echo "'$program' -i '$1' -w '$2'"; }
dd1m() { echo "dd if='$1' of='$2' bs=1M conv=fsync,notrunc status=none"; }

echo "load before: $(uptime)"
if [ -n "$loop" ]; then
  pair "dense 1 GiB onto a loop device, ZelkEmmcFlash -w against dd" "$(ours "$image" "$loop")" "$(dd1m "$image" "$loop")"
fi
mv "$treeOff" "$tree"
pair "dense 1 GiB onto a stand-in disk, ZelkEmmcFlash -w against dd" "$(ours "$image" "$tree/dev/sdx")" \
  "$(dd1m "$image" "$tree/dev/sdx")"
# dd first, so that the program's write is the last one the target sees before cmp.
pair "sparse 8 GiB onto a stand-in disk, ZelkEmmcFlash -w against dd" \
  "$(ours "$sparse" "$tree/dev/sdy")" "$(dd1m "$sparse" "$tree/dev/sdy")" anchor-first
cmp -s "$sparse" "$tree/dev/sdy" && echo "  cmp over the whole stand-in: identical" || echo "  cmp: DIFFERENT"
mv "$tree" "$treeOff"
if [ -n "$sparseLoop" ]; then
  pair "sparse 8 GiB onto a loop device, ZelkEmmcFlash -w against dd" \
    "$(ours "$sparse" "$sparseLoop")" "$(dd1m "$sparse" "$sparseLoop")" anchor-first
  cmp -s "$sparse" "$sparseLoop" && echo "  cmp over the whole device: identical" || echo "  cmp: DIFFERENT"
fi
write="'$bench' --write '$image' '$work/written.img' --digest"
pair "dialog's write path against dd | md5sum" "$write" "dd if='$image' bs=1M status=none | md5sum"
pair "dialog's write path against the one-core MD5 of the file (openssl dgst -md5)" "$write" \
  "openssl dgst -md5 '$image'"
shown=$(sh -c "$write" | sed -n 's/^MD5: //p')
summed=$(md5sum < "$image" | cut -c1-32)
[ "${shown,,}" = "$summed" ] && echo "  its MD5 $shown is md5sum's" || echo "  its MD5 $shown is NOT md5sum's $summed"
echo "load after: $(uptime)"
