#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (into build-fuzz) and runs the connection's target for a bounded time (FUZZ_SECONDS, default
# 60), starting from seeds that it writes from the frames of the tests' calls.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build_dir=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -G Ninja -S . -B "$build_dir" -DZELK_FUZZ=ON -DZELK_TESTS=OFF \
  -DZELK_SANITIZE=address,undefined >/dev/null
cmake --build "$build_dir" --target zelk_rpc_fuzz

corpus="$build_dir/fuzz/rpc/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
"$build_dir/fuzz/rpc/zelk_rpc_fuzz" --write-seeds "$corpus"
"$build_dir/fuzz/rpc/zelk_rpc_fuzz" "$corpus" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 \
  -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
