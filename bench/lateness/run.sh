#!/usr/bin/env bash
# The lateness benchmark: how late the user-interface thread's event loop gets (a 5 ms timer, the
# largest delay past its time) while the heaviest work of the windows runs beside the monitor: the
# DAC plot of a 2,000,000-line log and the trends at 170,000 lines (the window opened, each span,
# the repaints as lines come, the live stability). Offscreen unless QT_QPA_PLATFORM says otherwise.
#
#   bench/lateness/run.sh            BUILD_DIR (default build-bench-lateness), LINES (default 2000000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench-lateness}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/lateness" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target lateness_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/lateness_bench" "${LINES:-2000000}" \
    2> >(grep -v "This plugin does not support" >&2)
