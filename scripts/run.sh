#!/usr/bin/env bash
# Builds everything and starts the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
server="$build_dir/server/ZelkServer"
if [ -x "$server" ]; then
  exec "$server" "$@"
fi
echo "ZelkServer is not built yet. Programs built so far:"
found=0
for p in ZelkServer ZelkConfigApp ZelkEmmcFlash; do
  f=$(find "$build_dir" -type f -name "$p" -perm -u+x 2>/dev/null | head -n 1)
  if [ -n "$f" ]; then echo "  $f"; found=1; fi
done
[ $found -eq 1 ] || echo "  (none yet: the foundation library and the platform layer are built and tested)"
