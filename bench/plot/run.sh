#!/usr/bin/env bash
# The DAC plot benchmark: builds what it needs, writes logs of 10k, 100k, 1M and 2M lines, and times
# side by side on the same files
#   (a) our plot, from the file chosen in the Plot dialog to the first painted frame (offscreen): the
#       first plot of a session, and (shown beside it) the same file plotted again,
#   (b) gawk extracting the plotted DAC values and gnuplot drawing them to a PNG of the plot
#       window's size, as one would without the program,
#   (c) wc -l, the floor of merely reading the file.
# Each figure is the median of REPS runs (default 5) with the files in the page cache.
#
#   bench/plot/run.sh                 BUILD_DIR (default build-bench-plot), REPS, SIZES may be set
set -euo pipefail
export LC_NUMERIC=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench-plot}"
reps="${REPS:-5}"
sizes=(${SIZES:-10000 100000 1000000 2000000})

for tool in cmake gawk gnuplot wc; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/plot" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target plot_bench >/dev/null
bench="$build/plot_bench"
data="$build/data"
mkdir -p "$data"

now() { echo "$EPOCHREALTIME"; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%s", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

extract='substr($0, 11, 1) != "." { print strtonum("0x" substr($0, 6, 4)) }'
plot_png() {
    gnuplot -e "set terminal png size 596,378; set output '$data/reference.png';
                set title 'Oscillator DAC value Trend'; set xlabel 'Frequency Adjustment Point';
                set ylabel 'DAC value (Decimal)'; plot '$1' with lines lc rgb 'red' lw 2 notitle"
}

printf '%-8s %6s | %8s %8s | %9s %9s %8s | %6s %6s %5s | %7s %7s %6s\n' \
    lines MB "ours ms" "again ms" "awk+gp ms" "C awk+gp" "wc -l ms" "a/b" "a/bC" "a/c" "peak MB" "values" "drawn"
for n in "${sizes[@]}"; do
    log="$data/log_$n.txt"
    [[ -f "$log" && $(stat -c %s "$log") -eq $((n * 38)) ]] || "$bench" generate "$n" "$log"
    cat "$log" >/dev/null  # in the page cache for all three

    a=() again=() b=() bc=() c=() peak=() values="" drawn=""
    for ((r = 0; r < reps; r++)); do
        out="$(cd "$data" && "$bench" plot "$log" 2>/dev/null)"
        a+=("$(sed -n 's/^ms=\([0-9.]*\).*/\1/p' <<<"$out")")
        again+=("$(sed -n 's/.*again_ms=\([0-9.]*\).*/\1/p' <<<"$out")")
        peak+=("$(sed -n 's/.*hwm_kb=\([0-9]*\).*/\1/p' <<<"$out")")
        values="$(sed -n 's/.*values=\([0-9]*\).*/\1/p' <<<"$out")"
        drawn="$(sed -n 's/.*drawn=\([0-9]*\).*/\1/p' <<<"$out")"

        t0=$(now); gawk "$extract" "$log" >"$data/values.txt"; plot_png "$data/values.txt"; t1=$(now)
        b+=("$(ms "$t0" "$t1")")
        t0=$(now); LC_ALL=C gawk "$extract" "$log" >"$data/values.txt"; plot_png "$data/values.txt"; t1=$(now)
        bc+=("$(ms "$t0" "$t1")")
        t0=$(now); wc -l "$log" >/dev/null; t1=$(now)
        c+=("$(ms "$t0" "$t1")")
    done
    ma=$(printf '%s\n' "${a[@]}" | median)
    mg=$(printf '%s\n' "${again[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    mbc=$(printf '%s\n' "${bc[@]}" | median)
    mc=$(printf '%s\n' "${c[@]}" | median)
    mp=$(printf '%s\n' "${peak[@]}" | median)
    awk -v n="$n" -v a="$ma" -v g="$mg" -v b="$mb" -v bc="$mbc" -v c="$mc" -v p="$mp" -v v="$values" -v d="$drawn" 'BEGIN {
        printf "%-8d %6.1f | %8.1f %8.1f | %9.1f %9.1f %8.1f | %6.3f %6.3f %5.2f | %7.1f %7d %6d\n",
               n, n * 38 / 1e6, a, g, b, bc, c, a / b, a / bc, a / c, p / 1024, v, d }'
    last=("$ma" "$mb" "$mc")
done

echo
echo "ours: the plot inside the program (offscreen), from the chosen file to the first painted frame;"
echo "      the first plot of a session (a), and the same file plotted again in it"
echo "ratios: a/b against gawk+gnuplot, a/bC against the same with LC_ALL=C, a/c against wc -l"
echo "awk+gp: gawk in this locale (${LC_ALL:-${LANG:-C}}) then gnuplot to a 596x378 PNG; C awk+gp: the same with LC_ALL=C"
echo "peak MB: the program's peak resident memory, Qt and its windows included"
awk -v a="${last[0]}" -v b="${last[1]}" -v c="${last[2]}" 'BEGIN {
    printf "goal at the largest size: a/b <= 0.05 (%.3f, %s), a/c <= 6 (%.2f, %s)\n",
           a / b, (a / b <= 0.05) ? "met" : "missed", a / c, (a / c <= 6) ? "met" : "missed" }'
