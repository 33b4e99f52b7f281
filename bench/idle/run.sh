#!/usr/bin/env bash
# Processor time of the program and the recorder while their port is idle and while it is lost:
# builds both and runs bench/idle/idle.py against them.
#   bench/idle/run.sh [SECONDS]      BUILD_DIR (default build) may be set
set -euo pipefail
seconds="${1:-60}"
. "$(dirname "${BASH_SOURCE[0]}")/../built.sh" cmake Xvfb xdotool python3 -- orvanel-tavelin orvanel-recorder
exec python3 "$root/bench/idle/idle.py" "$build/app/orvanel-tavelin" "$build/recorder/orvanel-recorder" \
    --seconds "$seconds"
