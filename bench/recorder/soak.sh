#!/usr/bin/env bash
# The recorder's soak: hours of device time from the emulator at a fast window, with both log
# files and the metrics endpoint (scraped five times a second); beside it a second recorder on a
# device that floods its port with bytes and no line feed. The resident memory of both recorders
# is sampled every second and printed as a table, then first against last and the largest.
#
#   bench/recorder/soak.sh [HOURS [WINDOW_MS]]   device hours (default 1), real ms per 16 s window
#                                                (default 40); BUILD_DIR (default build) may be set
set -euo pipefail
export LC_NUMERIC=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
hours="${1:-1}"
window_ms="${2:-40}"
for t in curl awk tr; do command -v "$t" >/dev/null || { echo "soak.sh: $t is needed" >&2; exit 1; }; done
cmake --build "$build" --target orvanel-recorder orvanel-sim >/dev/null
recorder="$build/recorder/orvanel-recorder"
sim="$build/sim/orvanel-sim"

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work"
ports="$work/Orvanel_Tavelin/ports"
windows=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 / 16 }')
seconds=$(awk -v w="$windows" -v ms="$window_ms" 'BEGIN { printf "%.1f", w * ms / 1000 }')

# The device, and its recorder with every output on.
"$sim" --window-ms "$window_ms" --link "$ports/COM1" >/dev/null 2>"$work/sim.err" & pids+=($!)
until [ -L "$ports/COM1" ]; do sleep 0.05; done
"$recorder" --port COM1 --name soak --log "$work/log.txt" --csv "$work/log.csv" --metrics 127.0.0.1:0 \
    2>"$work/recorder.err" & rec=$!; pids+=($rec)
until grep -q '/metrics$' "$work/recorder.err"; do sleep 0.05; done
port=$(grep -o '127.0.0.1:[0-9]*/metrics' "$work/recorder.err" | head -1 | sed 's|.*:\([0-9]*\)/metrics|\1|')
( while kill -0 "$rec" 2>/dev/null; do curl -s -o /dev/null "http://127.0.0.1:$port/metrics" || true; sleep 0.2; done ) &
pids+=($!)

# A device on the wrong port: 1 KiB without a line feed every millisecond, for as long as it runs.
flood="$work/flood.script"
printf 'repeat 100000000\nsend %s\nwait 1\nend\n' "$(head -c 1024 /dev/zero | tr '\0' A)" >"$flood"
"$sim" --script "$flood" --link "$ports/COM2" >/dev/null 2>"$work/flood-sim.err" & pids+=($!)
until [ -L "$ports/COM2" ]; do sleep 0.05; done
"$recorder" --port COM2 --name flood --log "$work/flood.txt" --metrics 127.0.0.1:0 2>"$work/flood.err" &
flooded=$!; pids+=($flooded)
until grep -q '/metrics$' "$work/flood.err"; do sleep 0.05; done
flood_port=$(grep -o '127.0.0.1:[0-9]*/metrics' "$work/flood.err" | head -1 | sed 's|.*:\([0-9]*\)/metrics|\1|')

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
lines() { if [ -f "$work/log.txt" ]; then echo $(( $(stat -c %s "$work/log.txt") / 38 )); else echo 0; fi; }

echo "soak: $hours h of device time = $windows windows at $window_ms ms (about $seconds s)"
printf '%8s %10s %12s %16s\n' "time_s" "lines" "rss_kB" "flooded_rss_kB"
start=$(date +%s.%N)
samples=()
floods=()
while :; do
    now=$(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }')
    r=$(rss "$rec")
    f=$(rss "$flooded")
    samples+=("$r")
    # Whatever fills in the first minute (allocator pools, buffers) has filled by then.
    [ -z "${settled:-}" ] && awk -v n="$now" 'BEGIN { exit !(n >= 65) }' && settled="$r at ${now} s"
    floods+=("$f")
    printf '%8s %10s %12s %16s\n' "$now" "$(lines)" "$r" "$f"
    [ "$(lines)" -ge "$windows" ] && break
    if awk -v n="$now" -v s="$seconds" 'BEGIN { exit !(n > 3 * s + 30) }'; then
        echo "soak: the device time did not pass in time" >&2
        exit 1
    fi
    sleep 1
done
largest() { printf '%s\n' "$@" | sort -n | tail -1; }
echo "recorder RSS: first ${samples[1]:-${samples[0]}} kB (after 1 s), last ${samples[-1]} kB," \
     "largest $(largest "${samples[@]}") kB, after the first minute ${settled:-(run shorter than that)};" \
     "$(lines) status lines logged"
read=$(awk '/^rchar:/ { printf "%.1f", $2 / 1048576 }' "/proc/$flooded/io" 2>/dev/null || echo "?")
echo "flooded recorder RSS: first ${floods[1]:-${floods[0]}} kB, last ${floods[-1]} kB," \
     "largest $(largest "${floods[@]}") kB; $read MiB read, $(stat -c %s "$work/flood.txt") bytes logged"
for p in "$port" "$flood_port"; do
    curl -s "http://127.0.0.1:$p/metrics" | grep -E '^orvanel_(status_lines|garbage_reads|port_reopens)_total' || true
done
