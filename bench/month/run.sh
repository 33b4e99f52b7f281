#!/usr/bin/env bash
# The month benchmark, on demand: the real program in real windows (Xvfb, openbox) against the
# emulator for DAYS of the device's time (default 31), the program's clock SPEED times faster than
# the wall's (default 160, so a month takes 31 x 86400 / 160 s, about 4.6 hours) and the emulator
# as fast, with two power cuts (the trend file torn), a run with the clock 400 days ahead and the
# clock right again after it, and the log's disk filled and freed (as root, on a small file system
# of its own). It prints lines sent against kept against logged, what the event log said, and the
# program's memory and open files at the start and the end of each run.
#
#   bench/month/run.sh        BUILD_DIR (default build-bench-month), DAYS, SPEED, TRENDS_OPEN (1)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench-month}"
for tool in cmake Xvfb openbox xdotool import; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
[ -f /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 ] || { echo "run.sh: faketime is needed" >&2; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/month" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target month_bench orvanel-tavelin orvanel-sim >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORVANEL_APP="$build/orvanel/app/orvanel-tavelin" ORVANEL_SIM="$build/orvanel/sim/orvanel-sim"
disk=()
[[ $(id -u) == 0 ]] && disk=("$work/disk")
"$build/month_bench" "${DAYS:-31}" "${SPEED:-160}" "${TRENDS_OPEN:-1}" "${disk[@]}" \
    2> >(grep -v "This plugin does not support\|XDG_RUNTIME_DIR" >&2)
