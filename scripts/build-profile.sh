#!/usr/bin/env bash
# Prints where a build's compile time went, from its ninja log: the twenty slowest objects and
# the total time of every compile step (the sum of their durations; on a machine with no other
# load and as many jobs as cores, that is the build's compile CPU time). A build dir with a
# compiler cache that answered some steps counts those as the cache's time, so profile a build
# made with CCACHE_DISABLE=1 from an empty build dir.
#   bash scripts/build-profile.sh [build dir, default build] [how many, default 20]
set -euo pipefail
build_dir=${1:-build}
count=${2:-20}
log="$build_dir/.ninja_log"
[ -f "$log" ] || { echo "no ninja log in $build_dir (build it first)" >&2; exit 1; }
# Format 5: start end mtime output hash, times in ms; a step built again has a later line.
awk -v count="$count" -F'\t' '
  /^#/ { next }
  { ms[$4] = $2 - $1 }
  END {
    for (o in ms) if (o ~ /\.o$/) { total += ms[o]; n++; print ms[o] "\t" o | "sort -rn | head -" count }
    close("sort -rn | head -" count)
    printf "%d objects, compile time %.1f min (%.0f s)\n", n, total / 60000, total / 1000
  }' "$log" | awk -F'\t' 'NF == 2 { printf "%8.1f s  %s\n", $1 / 1000, $2; next } { print }'
