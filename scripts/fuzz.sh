#!/usr/bin/env bash
# Builds every fuzz target (fuzz/<name>/ makes zelk_<name>_fuzz) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz, then runs each for
# FUZZ_SECONDS (default 30) from its seeds (fuzz/corpus/<name>) and the inputs of its earlier
# findings (fuzz/regression/<name>, which the ordinary tests replay) with its dictionary
# (fuzz/<name>/<name>.dict), FUZZ_JOBS (default 2) at a time, one core each. A crash, a leak, a
# sanitizer report, a failed check or an input that runs longer than 2 s fails the run: its
# report is printed and the input is kept in build-fuzz/fuzz-findings. Each target's
# executions and coverage (edges) are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build_dir=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-2}

names=()
for folder in fuzz/*/; do
  name=$(basename "$folder")
  if [ -f "$folder/CMakeLists.txt" ]; then names+=("$name"); fi
done
targets=()
for name in "${names[@]}"; do targets+=("zelk_${name}_fuzz"); done

CC=clang CXX=clang++ cmake -G Ninja -S . -B "$build_dir" -DZELK_FUZZ=ON -DZELK_TESTS=OFF -DZELK_GUI=OFF \
  -DZELK_SANITIZE=address,undefined >/dev/null
cmake --build "$build_dir" --target "${targets[@]}"

# A smaller quarantine than AddressSanitizer's 256 MB keeps each target's memory, and the
# pauses of recycling it on a busy machine, small against the 2 s limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}

work="$build_dir/fuzz-work"
findings="$build_dir/fuzz-findings"
rm -rf "$work"
mkdir -p "$work" "$findings"

# One target: new inputs go to a scratch corpus, the committed seeds are only read.
run() {
  local name=$1
  mkdir -p "$work/$name"
  local dict=()
  if [ -f "fuzz/$name/$name.dict" ]; then dict=("-dict=fuzz/$name/$name.dict"); fi
  local seeds=("fuzz/corpus/$name")
  if [ -d "fuzz/regression/$name" ]; then seeds+=("fuzz/regression/$name"); fi
  # Leaks inside a system library that the target reaches (fuzz/<name>/lsan.supp names them)
  # are not the target's findings; they are found by their callers' frames, so the stacks of
  # allocations are walked in full (system libraries keep no frame pointers).
  local asan=$ASAN_OPTIONS lsan=${LSAN_OPTIONS:-}
  if [ -f "fuzz/$name/lsan.supp" ]; then
    asan="$asan:fast_unwind_on_malloc=0"
    lsan="${lsan:+$lsan:}suppressions=fuzz/$name/lsan.supp"
  fi
  ASAN_OPTIONS=$asan LSAN_OPTIONS=$lsan "$build_dir/fuzz/$name/zelk_${name}_fuzz" "$work/$name" "${seeds[@]}" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=2 -max_len=4096 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" >"$work/$name.log" 2>&1
}

failed=()
for ((i = 0; i < ${#names[@]}; i += jobs)); do
  batch=("${names[@]:i:jobs}")
  pids=()
  for name in "${batch[@]}"; do
    run "$name" &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    name=${batch[$j]}
    if wait "${pids[$j]}"; then status=ok; else status=FAILED; failed+=("$name"); fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    edges=$(grep -a -o 'cov: [0-9]*' "$work/$name.log" | tail -1 | cut -d' ' -f2)
    echo "fuzz $name: ${executions:-?} executions, ${edges:-?} edges, $status"
    if [ "$status" = FAILED ]; then
      grep -a -v '^#[0-9]' "$work/$name.log" | tail -n 60
    fi
  done
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]} (inputs in $findings)"
  exit 1
fi
