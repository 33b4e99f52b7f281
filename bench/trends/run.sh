#!/usr/bin/env bash
# The trends benchmark: the memory of the trend store after 170,000 lines, and the receive cycle's
# tick time with the trends window closed and open (empty and full), against a serial driver that
# has a status line waiting at every tick. With "memory": the program's resident memory with the
# trends window open, at the start, once the store is full and every 20,000 lines past the fill
# (100,000 unless LINES says). Offscreen unless QT_QPA_PLATFORM says otherwise.
#
#   bench/trends/run.sh            BUILD_DIR (default build-bench-trends), TICKS (default 20000)
#   bench/trends/run.sh memory [LINES]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench-trends}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/trends" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target trends_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/trends_bench" "${@:-${TICKS:-20000}}" \
    2> >(grep -v "This plugin does not support" >&2)
