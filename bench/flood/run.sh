#!/usr/bin/env bash
# Memory of the program under a flood on its serial port, nobody reading it (monitor closed, or an
# error box up): builds the program and runs bench/flood/flood.py against it.
#   bench/flood/run.sh [SECONDS]      BUILD_DIR (default build) may be set
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
for tool in cmake Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvanel-tavelin >/dev/null
exec python3 "$root/bench/flood/flood.py" "$build/app/orvanel-tavelin" --seconds "${1:-60}"
