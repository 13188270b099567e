#!/usr/bin/env bash
# Builds everything, checks the libraries' layering (no cycle in their DEPS, the module table of
# docs/architecture.md as CMake has it), that every source keeps the rule that lets it join a
# unity batch (scripts/check-unity-rule.py), that the production code's locks are the platform's
# (scripts/check-locks.py) and that every path README.md names exists, and runs every test. The
# tests make their state roots and scratch folders in a temporary folder of this run; a program
# still running at the end whose state root or working folder lies there was left behind by a
# test, as was anything the folder still holds: the run names it (and ends such a program) and
# fails (runs beside this one are not counted).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
python3 scripts/check-deps.py
python3 scripts/check-unity-rule.py
python3 scripts/check-locks.py
bash scripts/check-readme-paths.sh "$build_dir"
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelk-test-run.XXXXXX")
chmod 1777 "$run_tmp" # as /tmp: the tests that give up the superuser's rights make folders here too
status=0
TMPDIR=$run_tmp ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
python3 scripts/left-behind.py "$run_tmp" || status=1
rm -rf "$run_tmp" 2>/dev/null || true
exit $status
