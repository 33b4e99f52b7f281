#!/usr/bin/env bash
# Memory of the program under a flood on its serial port, nobody reading it (monitor closed, or an
# error box up): builds the program and runs bench/flood/flood.py against it.
#   bench/flood/run.sh [SECONDS]      BUILD_DIR (default build) may be set
set -euo pipefail
seconds="${1:-60}"
. "$(dirname "${BASH_SOURCE[0]}")/../built.sh" cmake Xvfb xdotool python3 -- orvanel-tavelin
exec python3 "$root/bench/flood/flood.py" "$build/app/orvanel-tavelin" --seconds "$seconds"
