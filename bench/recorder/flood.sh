#!/usr/bin/env bash
# The recorder's endpoint flooded past its connection limit while Prometheus scrapes it: scrapes
# answered, processor time and memory before, during and after (bench/recorder/flood.py).
#
#   bench/recorder/flood.sh [COUNT [SECONDS [KIND]]]   connections (default 6000), seconds a phase
#                     (default 30), and what they do: idle (the default), unread (ask and never
#                     read), headers (send 8,000 bytes of headers and never end them);
#                     RECORDER names another recorder (an older build, to compare), BUILD_DIR
#                     (default build) the build folder
set -euo pipefail
count="${1:-6000}"
seconds="${2:-30}"
kind="${3:-idle}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${RECORDER:-}" ]; then
    . "$here/../built.sh" cmake cc prometheus python3 -- orvanel-recorder
    RECORDER="$build/recorder/orvanel-recorder"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/flooder" "$here/flooder.c"
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -gt $((count + 100)) ] || { echo "flood.sh: $count connections need more descriptors than $(ulimit -n)" >&2; exit 1; }
python3 "$here/flood.py" "$RECORDER" "$work/flooder" --count "$count" --seconds "$seconds" --kind "$kind"
