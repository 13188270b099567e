#!/usr/bin/env bash
# Checks that every path of the checkout or the build that README.md names exists: the files and
# folders under the project's top folders (scripts/run.sh, docs/user-guide.md) and under build/,
# which is checked in the build folder given (default build), so run it after the build. Paths in
# the state root (registry/registry.db, log/) and system paths (/dev/sdX) are not the checkout's
# and are left alone. Prints each missing path and fails when there is one.
#   bash scripts/check-readme-paths.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
readme=README.md
[ -d "$build_dir" ] || { echo "no build folder $build_dir (build first)" >&2; exit 1; }

# The project's top folders; a path counts when one of them starts it and no letter, digit, '/',
# '$' or '.' comes before it (so /dev/..., $ZELK_ROOT/... and <folder>/bin are not taken).
tops=(build scripts docs cmake platform foundation contract support server outside configapp emmcflash testing bench fuzz)
pattern="(^|[^A-Za-z0-9_/\$.<-])(($(IFS='|'; echo "${tops[*]}"))/[A-Za-z0-9_./-]*)"

missing=0
checked=0
while IFS= read -r path; do
  path=${path%%[.,:;]}        # a sentence's own punctuation
  path=${path%/}
  case "$path" in
    build/*) on_disk="$build_dir/${path#build/}" ;;
    *) on_disk=$path ;;
  esac
  checked=$((checked + 1))
  if [ ! -e "$on_disk" ]; then
    echo "README.md names $path, but $on_disk does not exist" >&2
    missing=$((missing + 1))
  fi
done < <(grep -oE "$pattern" "$readme" | sed -E "s#^[^A-Za-z]*##" | sort -u)

if [ "$missing" -gt 0 ]; then
  echo "$missing of the $checked paths README.md names do not exist" >&2
  exit 1
fi
echo "README.md: all $checked paths it names exist"
