#!/usr/bin/env bash
# Builds everything, checks the libraries' layering (no cycle in their DEPS, the module table of
# docs/architecture.md as CMake has it), that every source keeps the rule that lets it join a
# unity batch (scripts/check-unity-rule.py) and that every path README.md names exists, and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
python3 scripts/check-deps.py
python3 scripts/check-unity-rule.py
bash scripts/check-readme-paths.sh "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600
