#!/usr/bin/env bash
# The DAC plot benchmark: builds what it needs, writes logs of 10k, 100k, 1M and 2M lines, and times
# side by side on the same files
#   (a) our plot, from the file chosen in the Plot dialog to the first painted frame (offscreen): the
#       first plot of a session, and (shown beside it) the same file plotted again,
#   (w) the same in real windows, on an X server of its own (Xvfb) under a window manager (openbox):
#       from the press of Open in the real file dialog to the first frame of the plot window sent to
#       the server, first plot and again; for the largest size also where that time goes,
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

for tool in cmake gawk gnuplot wc Xvfb openbox xdotool; do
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

# The X server and window manager of the real-window figures, ended on exit.
xvfb_pid="" wm_pid=""
cleanup() { [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null; [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; true; }
trap cleanup EXIT
Xvfb -displayfd 1 -noreset -screen 0 1024x768x24 -nolisten tcp >"$data/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$data/display" ]] && break; sleep 0.05; done
display=":$(head -1 "$data/display")"
DISPLAY="$display" openbox >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do DISPLAY="$display" xdotool search --class openbox >/dev/null 2>&1 && break; sleep 0.05; done

now() { echo "$EPOCHREALTIME"; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%s", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

extract='substr($0, 11, 1) != "." { print strtonum("0x" substr($0, 6, 4)) }'
plot_png() {
    gnuplot -e "set terminal png size 596,378; set output '$data/reference.png';
                set title 'Oscillator DAC value Trend'; set xlabel 'Frequency Adjustment Point';
                set ylabel 'DAC value (Decimal)'; plot '$1' with lines lc rgb 'red' lw 2 notitle"
}

printf '%-8s %6s | %8s %8s | %8s %8s | %9s %9s %8s | %6s %6s %5s | %7s %7s %6s\n' \
    lines MB "ours ms" "again ms" "win ms" "again ms" "awk+gp ms" "C awk+gp" "wc -l ms" "a/b" "a/bC" "a/c" "peak MB" "values" "drawn"
for n in "${sizes[@]}"; do
    log="$data/log_$n.txt"
    [[ -f "$log" && $(stat -c %s "$log") -eq $((n * 38)) ]] || "$bench" generate "$n" "$log"
    cat "$log" >/dev/null  # in the page cache for all three

    a=() again=() w=() wagain=() phases=() b=() bc=() c=() peak=() values="" drawn=""
    for ((r = 0; r < reps; r++)); do
        out="$(cd "$data" && "$bench" plot "$log" 2>/dev/null)"
        a+=("$(sed -n 's/^ms=\([0-9.]*\).*/\1/p' <<<"$out")")
        again+=("$(sed -n 's/.*again_ms=\([0-9.]*\).*/\1/p' <<<"$out")")
        peak+=("$(sed -n 's/.*hwm_kb=\([0-9]*\).*/\1/p' <<<"$out")")
        values="$(sed -n 's/.*values=\([0-9]*\).*/\1/p' <<<"$out")"
        drawn="$(sed -n 's/.*drawn=\([0-9]*\).*/\1/p' <<<"$out")"

        out="$(cd "$data" && DISPLAY="$display" "$bench" window "$log" 2>/dev/null)"
        w+=("$(sed -n 's/^first ms=\([0-9.]*\).*/\1/p' <<<"$out")")
        wagain+=("$(sed -n 's/^again ms=\([0-9.]*\).*/\1/p' <<<"$out")")
        phases+=("$(grep '^first' <<<"$out")")

        t0=$(now); gawk "$extract" "$log" >"$data/values.txt"; plot_png "$data/values.txt"; t1=$(now)
        b+=("$(ms "$t0" "$t1")")
        t0=$(now); LC_ALL=C gawk "$extract" "$log" >"$data/values.txt"; plot_png "$data/values.txt"; t1=$(now)
        bc+=("$(ms "$t0" "$t1")")
        t0=$(now); wc -l "$log" >/dev/null; t1=$(now)
        c+=("$(ms "$t0" "$t1")")
    done
    ma=$(printf '%s\n' "${a[@]}" | median)
    mg=$(printf '%s\n' "${again[@]}" | median)
    mw=$(printf '%s\n' "${w[@]}" | median)
    mwg=$(printf '%s\n' "${wagain[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    mbc=$(printf '%s\n' "${bc[@]}" | median)
    mc=$(printf '%s\n' "${c[@]}" | median)
    mp=$(printf '%s\n' "${peak[@]}" | median)
    awk -v n="$n" -v a="$ma" -v g="$mg" -v w="$mw" -v wg="$mwg" -v b="$mb" -v bc="$mbc" -v c="$mc" -v p="$mp" -v v="$values" -v d="$drawn" 'BEGIN {
        printf "%-8d %6.1f | %8.1f %8.1f | %8.1f %8.1f | %9.1f %9.1f %8.1f | %6.3f %6.3f %5.2f | %7.1f %7d %6d\n",
               n, n * 38 / 1e6, a, g, w, wg, b, bc, c, a / b, a / bc, a / c, p / 1024, v, d }'
    last=("$ma" "$mb" "$mc" "$mw")
    last_phases=("${phases[@]}")
done

# Where the real-window time of the largest size goes: the median moment of each step, in ms from
# the press of Open.
phase() { printf '%s\n' "${last_phases[@]}" | sed -n "s/.* $1=\([-0-9.]*\).*/\1/p" | median; }
echo
echo "real window, largest size, first plot (median ms after the press of Open):"
printf '  dialog hidden %s, plot window shown (plot done) %s, file dialog taken down %s,\n' \
    "$(phase dialog_hidden)" "$(phase window_shown)" "$(phase dialog_gone)"
printf '  window exposed by the server %s, chart painted %s to %s, frame at the server %s\n' \
    "$(phase exposed)" "$(phase paint_start)" "$(phase paint_end)" "$(phase ms)"

echo
echo "ours: the plot inside the program (offscreen), from the chosen file to the first painted frame;"
echo "      the first plot of a session (a), and the same file plotted again in it"
echo "win: the same in real windows (Xvfb and openbox), from the press of Open in the file dialog to"
echo "     the first frame of the plot window at the X server; first plot and again"
echo "ratios: a/b against gawk+gnuplot, a/bC against the same with LC_ALL=C, a/c against wc -l"
echo "awk+gp: gawk in this locale (${LC_ALL:-${LANG:-C}}) then gnuplot to a 596x378 PNG; C awk+gp: the same with LC_ALL=C"
echo "peak MB: the program's peak resident memory, Qt and its windows included"
awk -v a="${last[0]}" -v b="${last[1]}" -v c="${last[2]}" 'BEGIN {
    printf "goal at the largest size: a/b <= 0.05 (%.3f, %s), a/c <= 6 (%.2f, %s)\n",
           a / b, (a / b <= 0.05) ? "met" : "missed", a / c, (a / c <= 6) ? "met" : "missed" }'
awk -v w="${last[3]}" 'BEGIN { printf "goal at the largest size: real window under 100 ms (%.1f, %s)\n", w, (w < 100) ? "met" : "missed" }'
