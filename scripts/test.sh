#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite.
#   scripts/test.sh              the suite in build/
#   scripts/test.sh --sanitize   the suite under AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#   scripts/test.sh --thread     the tests labelled threads (the code that runs work on threads of its
#                                own) under ThreadSanitizer, in build-tsan/; only what they need is built
# CMakePresets.json holds the same three builds (cmake --preset default|asan|tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build
options=()
tests=()
case "${1:-}" in
  --sanitize)
    build=build-asan
    options=(-DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --thread)
    build=build-tsan
    options=(-DSANITIZE_THREADS=ON)
    tests=(-L threads)
    # A race fails the test (exit code 66); the suppressions are for races inside Qt's own libraries.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
    ;;
esac
cmake -S . -B "$build" -G Ninja "${options[@]}"
if [ ${#tests[@]} -gt 0 ]; then
  # Each test labelled so is a program of the same name (its dependencies come with it).
  mapfile -t targets < <(ctest --test-dir "$build" -N "${tests[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build "$build" --parallel --target "${targets[@]}"
else
  cmake --build "$build" --parallel
fi
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "${tests[@]}"
