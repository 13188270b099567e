#!/usr/bin/env bash
# Builds everything, checks that every path README.md names exists, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
bash scripts/check-readme-paths.sh "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600
