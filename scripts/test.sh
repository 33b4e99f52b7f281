#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite.
#   scripts/test.sh              the suite in build/: the fast tier (every test not labelled long),
#                                then the long tier (ctest -L long: the fleet, the week, the shares,
#                                the long runs and scenes at the device's pace)
#   scripts/test.sh --fast       the fast tier alone (well under a minute at -j8)
#   scripts/test.sh --sanitize   the suite under AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#                                (with --fast too: its fast tier alone)
#   scripts/test.sh --thread     the tests labelled threads (the code that runs work on threads of its
#                                own) under ThreadSanitizer, in build-tsan/; only what they need is built
# CMakePresets.json holds the same three builds (cmake --preset default|asan|tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build
options=()
tests=()
fast=0
for option in "$@"; do
  case "$option" in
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
      # A race fails the test (exit code 66); the suppressions are for races inside Qt's and GLib's
      # own code.
      export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
      ;;
    --fast) fast=1 ;;
    *) echo "usage: $0 [--fast] [--sanitize | --thread]" >&2; exit 2 ;;
  esac
done
cmake -S . -B "$build" -G Ninja "${options[@]}"
if [ ${#tests[@]} -gt 0 ]; then
  # Each test labelled so is a program of the same name (its dependencies come with it).
  mapfile -t targets < <(ctest --test-dir "$build" -N "${tests[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build "$build" --parallel --target "${targets[@]}"
else
  cmake --build "$build" --parallel
fi
run() {  # a tier: its name, then ctest's selection
  local name=$1 start=$SECONDS status=0
  shift
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@" || status=$?
  echo "The $name took $((SECONDS - start)) s"
  return $status
}
if [ ${#tests[@]} -gt 0 ]; then
  run "tests labelled ${tests[*]: -1}" "${tests[@]}"
  exit
fi
# Both tiers run even when the first fails, so that one run tells all that fails.
status=0
run "fast tier" -LE long || status=$?
[ $fast -eq 1 ] && exit $status
run "long tier" -L long || status=$?
exit $status
