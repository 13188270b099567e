#!/usr/bin/env bash
# Configures and builds the project into $BUILD_DIR (default: build); arguments name
# the targets to build (default: all).
# ZELK_SANITIZE=address,undefined (or thread) makes a sanitizer build; CMAKE_BUILD_TYPE
# chooses the build type (default: Release, the optimised build that ships; a sanitizer build of
# that type compiles with -Og and line tables); ZELK_GUI=AUTO, ON or OFF chooses whether the
# desktop renderer is built (default: AUTO, when wxWidgets and GTK are there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build_dir=${BUILD_DIR:-build}
args=(-G Ninja -S . -B "$build_dir")
if [ -n "${ZELK_SANITIZE:-}" ]; then args+=("-DZELK_SANITIZE=$ZELK_SANITIZE"); fi
if [ -n "${ZELK_GUI:-}" ]; then args+=("-DZELK_GUI=$ZELK_GUI"); fi
if [ -n "${CMAKE_BUILD_TYPE:-}" ]; then args+=("-DCMAKE_BUILD_TYPE=$CMAKE_BUILD_TYPE"); fi
# Configured already with the same options: ninja re-runs the configure itself when a CMakeLists.txt
# or a globbed folder changes, so a second configure here would only cost seconds.
stamp="$build_dir/.zelk-configure"
configured=$(cat "$stamp" 2>/dev/null || true)
if [ ! -f "$build_dir/build.ninja" ] || [ ! -f "$build_dir/CMakeCache.txt" ] || [ "$configured" != "${args[*]}" ]; then
  rm -f "$stamp"
  cmake "${args[@]}" >/dev/null
  printf '%s' "${args[*]}" > "$stamp"
fi
if [ $# -gt 0 ]; then
  cmake --build "$build_dir" --target "$@"
else
  cmake --build "$build_dir"
fi
