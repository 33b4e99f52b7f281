#!/usr/bin/env bash
# The gap study: builds gap_study beside orvanel-stability in build-bench-stability/ and prints,
# for each statistic and noise type, its ratio with the device's gap pattern to the gap-free
# truth at factors 4, 64 and 1,024.
#
#   bench/stability/gap_study.sh [WINDOWS [SEED]]     BUILD_DIR may be set
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench-stability}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/stability" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target gap_study >/dev/null
"$build/gap_study" "$@"
