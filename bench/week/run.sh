#!/usr/bin/env bash
# The week benchmark, on demand:
#   (1) the program in-process, everything a user leaves on for days, fed a status line at each
#       tick of its receive cycle until the trend ring is full (170,000 lines) and AFTER lines more
#       (default 100,000): resident memory and open files at the start, at the fill and at the end;
#   (2) the week scene with the real program and the emulator in real windows (Xvfb, openbox):
#       UNPLUGS unplugs (default 6) with LINES lines between (default 20) at a line every WINDOW_MS
#       (default 1500), once as the emulator unplugs (its link left dangling) and once with the link
#       replaced while the adapter is out; exports onto a full disk (as root); KILLS kills during
#       Quit (default 16). Lines sent against logged, the settings file after each kill, memory
#       and open files along the way.
#
#   bench/week/run.sh        BUILD_DIR (default build-bench-week), AFTER, UNPLUGS, LINES, WINDOW_MS, KILLS
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench-week}"
for tool in cmake Xvfb openbox xdotool import; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/week" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target ring_fill week_bench orvanel-tavelin orvanel-sim >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quiet() { grep -v "This plugin does not support\|XDG_RUNTIME_DIR" >&2; }

echo "== The trend ring filled and beyond, in-process"
(cd "$work" && QT_QPA_PLATFORM=offscreen "$build/ring_fill" "${AFTER:-100000}" 2> >(quiet))

export ORVANEL_APP="$build/orvanel/app/orvanel-tavelin" ORVANEL_SIM="$build/orvanel/sim/orvanel-sim"
disk=()
[[ $(id -u) == 0 ]] && disk=("$work/disk")
for replace in 0 1; do
    echo "== The week scene"
    "$build/week_bench" "${UNPLUGS:-6}" "${LINES:-20}" "${WINDOW_MS:-1500}" "${KILLS:-16}" "$replace" "${disk[@]}" \
        2> >(quiet) || true
done
