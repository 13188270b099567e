#!/usr/bin/env bash
# Formats every C++ source and header the repository tracks with the house style (.clang-format,
# clang-format 16), or with --check changes nothing and fails, naming the files, when any of them
# is not in that style. Generated files (their first lines say "Do not edit") keep the layout
# their generator gives them.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-16
command -v "$format" > /dev/null || { echo "$format is missing: run scripts/deps.sh" >&2; exit 2; }

mapfile -t files < <(git ls-files '*.cpp' '*.h' | while read -r f; do
  head -n 3 "$f" | grep -q 'Do not edit' || echo "$f"
done)

if [ "${1:-}" = "--check" ]; then
  # Each file checked apart, as many at a time as there are cores; a file out of style names itself.
  unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} \
    sh -c '"$0" --dry-run --Werror "$1" > /dev/null 2>&1 || echo "$1"' "$format" {} | sort)
  if [ -n "$unformatted" ]; then
    echo "not in the house style (run scripts/format.sh):" $unformatted >&2
    exit 1
  fi
  echo "every source in the house style (${#files[@]} files)"
elif [ $# -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$format" -i
else
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi
