#!/usr/bin/env bash
# The stability benchmark: builds what it needs, writes a log of LINES status lines (default
# 2,000,000, about a year of the device) and a plain file of VALUES fractional frequencies, one a
# line (default 4,000,000), and times side by side on each file, in the page cache
#   (a) orvanel-stability --csv, all seven statistics at octave factors,
#   (b) wc -l, the floor of merely reading the file,
# each the median of REPS runs (default 5); peak memory is the resident set's high-water mark of (a).
# Then (c) all thirteen statistics (--stats all) at octave factors on a plain file of ALL_VALUES
# values (default 1,000,000), once: wall and processor time; ALL_VALUES=0 leaves it out.
#
#   bench/stability/run.sh     BUILD_DIR (default build-bench-stability), REPS, LINES, VALUES,
#                              ALL_VALUES may be set
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench-stability}"
reps="${REPS:-5}"
lines="${LINES:-2000000}"
plainValues="${VALUES:-4000000}"
allValues="${ALL_VALUES:-1000000}"

for tool in cmake wc /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/stability" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target stability_log orvanel-stability >/dev/null
tool="$build/orvanel/analysis/orvanel-stability"
data="$build/data"
mkdir -p "$data"
log="$data/log_$lines.txt"
[[ -f "$log" && $(stat -c %s "$log") -eq $((lines * 38)) ]] || "$build/stability_log" "$lines" "$log"
plain="$data/plain_$plainValues.txt"
[[ -f "$plain" && $(wc -l <"$plain") -eq $plainValues ]] ||
    awk -v n="$plainValues" 'BEGIN { srand(1); for (i = 0; i < n; i++) printf "%.12g\n", (rand() - 0.5) * 2e-9 }' >"$plain"

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%s", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-6s %9s %6s %9s %7s | %9s %8s %8s %6s | %8s %8s\n' file lines MB values gaps "ours ms" "cpu ms" "wc -l ms" ratio "peak MB" "B/value"
summary=()
bench() {  # bench NAME FILE
    local name=$1 file=$2
    cat "$file" >/dev/null
    local a=() c=() peak=() cpu=() r kb user sys t0 t1 t2
    for ((r = 0; r < reps; r++)); do
        t0=$EPOCHREALTIME
        /usr/bin/time -f "%M %U %S" -o "$data/peak" "$tool" --csv "$file" >"$data/result.csv"
        t1=$EPOCHREALTIME
        wc -l "$file" >/dev/null
        t2=$EPOCHREALTIME
        a+=("$(awk -v x="$t0" -v y="$t1" 'BEGIN { print (y - x) * 1000 }')")
        c+=("$(awk -v x="$t1" -v y="$t2" 'BEGIN { print (y - x) * 1000 }')")
        read -r kb user sys <"$data/peak"
        peak+=("$kb")
        cpu+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { print (u + s) * 1000 }')")
    done
    local values samples gaps ma mc mp mu n
    values=$("$tool" --stats adev --taus 1 "$file" | sed -n '1s/.*, \([0-9]*\) values, \([0-9]*\) gaps.*/\1 \2/p')
    read -r samples gaps <<<"$values"
    ma=$(printf '%s\n' "${a[@]}" | median)
    mc=$(printf '%s\n' "${c[@]}" | median)
    mp=$(printf '%s\n' "${peak[@]}" | median)
    mu=$(printf '%s\n' "${cpu[@]}" | median)
    n=$(wc -l <"$file")
    awk -v f="$name" -v n="$n" -v b="$(stat -c %s "$file")" -v s="$samples" -v g="$gaps" -v a="$ma" -v u="$mu" -v c="$mc" -v p="$mp" 'BEGIN {
        printf "%-6s %9d %6.1f %9d %7d | %9.1f %8.1f %8.1f %6.2f | %8.1f %8.1f\n",
               f, n, b / 1e6, s, g, a, u, c, a / c, p / 1024, p * 1024 / s }'
    summary+=("$(awk -v f="$name" -v a="$ma" -v c="$mc" -v p="$mp" -v s="$samples" 'BEGIN {
        printf "goal (%s): ratio <= 25 (%.2f, %s), memory <= 32 bytes per value (%.1f, %s)", f,
               a / c, (a / c <= 25) ? "met" : "missed", p * 1024 / s, (p * 1024 / s <= 32) ? "met" : "missed" }')")
}
bench log "$log"
bench plain "$plain"
rows=$(($(wc -l <"$data/result.csv") - 1))

echo
echo "ours: orvanel-stability --csv: all seven statistics at octave factors ($rows rows on the plain file),"
echo "      from the start of the process to its end (wall clock; factors run on up to 8 threads,"
echo "      cpu ms: user + system time of all of them); values: the log's windows, gaps included"
echo "peak MB: resident high-water mark of ours (/usr/bin/time), libraries included"
printf '%s\n' "${summary[@]}"

if ((allValues > 0)); then
    every="$data/plain_$allValues.txt"
    [[ -f "$every" && $(wc -l <"$every") -eq $allValues ]] ||
        awk -v n="$allValues" 'BEGIN { srand(1); for (i = 0; i < n; i++) printf "%.12g\n", (rand() - 0.5) * 2e-9 }' >"$every"
    cat "$every" >/dev/null
    /usr/bin/time -f "%e %U %S %M" -o "$data/all" "$tool" --csv --stats all "$every" >"$data/all.csv"
    read -r wall user sys kb <"$data/all"
    echo
    awk -v n="$allValues" -v r="$(($(wc -l <"$data/all.csv") - 1))" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" 'BEGIN {
        printf "all thirteen statistics at octave factors of %d values (%d rows): %.1f s wall, %.1f s of processor time (%.1f cores busy), peak %.1f MB\n",
               n, r, w, u + s, (u + s) / w, k / 1024
        printf "goal: under a minute (%s)\n", (w < 60) ? "met" : "missed" }'
fi
