#!/usr/bin/env bash
# A device on the network: bench/network/network.py against this build.
#   bench/network/run.sh idle [--seconds 60]
#   bench/network/run.sh latency [--seconds 3600] [--clients 100] [--pace-ms 250] [--reconnect-seconds 60]
#   bench/network/run.sh screenshots [--out DIR] [--wait 25]
# BUILD_DIR (default build) may be set.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../built.sh" cmake python3 ser2net Xvfb xdotool import -- \
    orvanel-tavelin orvanel-recorder orvanel-sim
exec python3 "$root/bench/network/network.py" "$build" "$@"
