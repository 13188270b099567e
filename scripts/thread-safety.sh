#!/usr/bin/env bash
# Builds every library and program (no tests, no desktop renderer) with clang and
# -Wthread-safety -Werror into $BUILD_DIR (default: build-tsa): the lock annotations
# (ZELK_GUARDED_BY, ZELK_REQUIRES, ...; platform/win32/sync/ThreadAnnotations.h) are checked, and a
# member read or written without its lock fails the build. The code is compiled without
# optimisation or debug information (the analysis runs before either), with the code's own
# checks on, as in a Debug build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build_dir=${BUILD_DIR:-build-tsa}
CC=clang CXX=clang++ cmake -G Ninja -S . -B "$build_dir" -DZELK_THREAD_SAFETY=ON -DZELK_TESTS=OFF -DZELK_GUI=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 >/dev/null
cmake --build "$build_dir" "$@"
