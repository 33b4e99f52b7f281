#!/usr/bin/env bash
# Processor time of the program and the recorder while their port is idle and while it is lost:
# builds both and runs bench/idle/idle.py against them.
#   bench/idle/run.sh [SECONDS]      BUILD_DIR (default build) may be set
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
for tool in cmake Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvanel-tavelin orvanel-recorder >/dev/null
exec python3 "$root/bench/idle/idle.py" "$build/app/orvanel-tavelin" "$build/recorder/orvanel-recorder" \
    --seconds "${1:-60}"
