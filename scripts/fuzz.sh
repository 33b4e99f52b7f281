#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on its seed corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-15}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DORVANEL_FUZZ=ON -DORVANEL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
cmake --build "$build" --parallel --target $targets
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in $targets; do
  name=${target#fuzz_}
  work="$build/corpus/$name"
  mkdir -p "$work" "$build/findings"
  echo "== $target for ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" "$work" "fuzz/corpus/$name" 2>&1 | grep -E "^(stat::number_of_executed_units|==|SUMMARY|Done)" || true
  if ls "$build/findings/$name-"* >/dev/null 2>&1; then
    echo "fuzz finding in $target: $(ls "$build/findings/$name-"*)"
    exit 1
  fi
done
echo "fuzzing: no findings"
