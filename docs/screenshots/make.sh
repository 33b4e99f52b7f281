#!/usr/bin/env bash
# Makes the screenshots a user's guide shows, of the real program in real windows on an X server of
# its own (Xvfb, with openbox framing the windows), against the device emulator:
#
#   toolbar-windows-menu.png      the toolbar and its Windows menu, the way into every window
#   dark-desktop.png              on a dark desktop palette (qt6ct's "darker"): the toolbar, monitor
#                                 and statistics keep their own light colours, the trends follow
#   summary-day-with-holdover.png a day's summary (a sample day of the emulator's model with a
#                                 40-minute holdover), beside the trends it is of
#   event-log.png                 the event log of a short run: the loop locking, the device
#                                 unplugged and plugged in again
#   config-network.png            the port selection window and its Network... window
#   dac-plot.png                  the DAC plot of a log of five days of the emulator's model
#   stability-window.png          the Stability window on that log
#   trends-port-loss.png          a 30-second port loss (a new device behind it) and 57 s without a
#   trends-silence.png            status line, as the trends draw them, the pointer on each
#
#   docs/screenshots/make.sh [--quick] [OUT_DIR]     (OUT_DIR: docs/screenshots/out by default)
#
# The last two take six minutes: the device's lines come at its own pace, as the trends' rules for
# a late line need. --quick leaves them out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
quick=false
out="$root/docs/screenshots/out"
for arg in "$@"; do
  case "$arg" in
    --quick) quick=true ;;
    -*) echo "usage: $0 [--quick] [OUT_DIR]" >&2; exit 2 ;;
    *) out=$(realpath -m "$arg") ;;
  esac
done
mkdir -p "$out"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --parallel --target orvanel-tavelin orvanel-sim >/dev/null
samples="${BUILD_DIR:-$root/build-screenshots}"
[ -f "$samples/CMakeCache.txt" ] || cmake -S "$root/docs/screenshots" -B "$samples" -G Ninja >/dev/null
cmake --build "$samples" --parallel --target sample_history stability_log >/dev/null
app="$root/build/app/orvanel-tavelin"
sim="$root/build/sim/orvanel-sim"

run=$(mktemp -d /tmp/orvanel-screenshots.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT INT TERM

for n in $(seq 130 170); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -noreset -screen 0 1280x800x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
openbox >"$run/openbox.log" 2>&1 &
pids+=($!)
unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP

# The window with this exact title once it is shown, waited for up to 30 s. A search that meets a
# window as it goes (a file dialog closing) fails with an X error, so each look is on its own.
window() {
  local id
  for _ in $(seq 60); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  echo "no window \"$1\" within 30 s" >&2
  return 1
}
toolbar() { window "   Orvanel Tavelin Toolbar"; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
shot() { sleep "${2:-1}"; import -window root "$out/$1"; echo "$out/$1"; }

# A scene: a working folder whose settings file names COM1, and COM1 in a ports folder of its own.
scene() {
  local dir="$run/$1"
  mkdir -p "$dir/work" "$dir/config/Orvanel_Tavelin/ports"
  printf '2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n' >"$dir/work/Tavelin.cfg"
  echo "$dir"
}
start_sim() {  # folder, emulator options...
  local dir=$1
  shift
  "$sim" --link "$dir/config/Orvanel_Tavelin/ports/COM1" "$@" >"$dir/sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -L "$dir/config/Orvanel_Tavelin/ports/COM1" ] && break; sleep 0.05; done
}
start_app() {  # folder, environment...
  local dir=$1
  shift
  (cd "$dir/work" && env XDG_CONFIG_HOME="$dir/config" "$@" "$app" >"$dir/app.log" 2>&1) &
  pids+=($!)
  app_pid=$!
}
stop_app() {
  bar=$(toolbar)
  xdotool windowraise "$bar"  # Quit may lie under another window
  sleep 0.5
  click "$bar" 523 28  # Quit
  wait "$app_pid" 2>/dev/null || true
}

# ---- The toolbar and its Windows menu.
dir=$(scene menu)
start_sim "$dir" --window-ms 1000
start_app "$dir"
bar=$(toolbar)
click "$bar" 124 28  # Monitor
sleep 2
click "$bar" 523 10  # Windows
shot toolbar-windows-menu.png
mogrify -crop 760x200+0+0 +repage "$out/toolbar-windows-menu.png"
xdotool key Escape
stop_app

# ---- A dark desktop: qt6ct's "darker" colour scheme, as a user of a dark theme has it.
dir=$(scene dark)
mkdir -p "$dir/config/qt6ct"
printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\nstyle=Fusion\n' \
  >"$dir/config/qt6ct/qt6ct.conf"
start_sim "$dir" --window-ms 1000
start_app "$dir" QT_QPA_PLATFORMTHEME=qt6ct
bar=$(toolbar)
click "$bar" 124 28  # Monitor
sleep 1
click "$bar" 180 28  # Statistics
xdotool key --window "$(window "Orvanel Monitor")" ctrl+t
window "Orvanel Trends" >/dev/null
xdotool windowmove "$(window "Orvanel Trends")" 470 80
xdotool windowsize "$(window "Orvanel Trends")" 800 700
shot dark-desktop.png 20
stop_app

# ---- The summary of a day with a holdover.
dir=$(scene summary)
"$samples/sample_history" "$dir/work" >/dev/null
start_app "$dir"
bar=$(toolbar)
click "$bar" 523 10  # Windows, then Summary of the Period
xdotool key Down Down Down Return
summary=$(window "Orvanel Trends Summary")
xdotool windowmove "$summary" 360 150
shot summary-day-with-holdover.png 3
stop_app

# ---- The event log of a short run: the loop locks within about 20 s at the emulator's 1 s a
# window; the device is unplugged at 35 s and plugged in again 5 s later.
dir=$(scene events)
start_sim "$dir" --window-ms 1000 --hangup-after 35 --replug-after 5
start_app "$dir"
bar=$(toolbar)
click "$bar" 124 28  # Monitor
sleep 50
click "$bar" 523 10  # Windows, then Event Log...
xdotool key Down Down Return
events=$(window "Orvanel Events")
xdotool windowmove "$events" 470 80
xdotool windowsize "$events" 800 520
shot event-log.png 2
stop_app

# ---- The port selection window and its Network..., an address typed in (not saved).
dir=$(scene network)
start_app "$dir"
click "$(toolbar)" 44 28  # Config
config=$(window "COM Port Select")
xdotool windowmove "$config" 40 100
sleep 0.5
click "$config" 296 76  # Network...
network=$(window "COM1 on the Network")
xdotool windowmove "$network" 40 240
sleep 1
xdotool windowfocus "$network"
sleep 0.3
xdotool type --delay 40 "rfc2217://rack-7:4001"
shot config-network.png
mogrify -crop 680x470+0+0 +repage "$out/config-network.png"
xdotool key Escape  # Cancel
sleep 0.5
click "$config" 209 76  # Submit: COM1 as it was
sleep 1
stop_app

# ---- The DAC plot and the Stability window, of five days of the emulator's device model.
dir=$(scene stability)
"$samples/stability_log" 21600 "$dir/work/five-days.txt"  # 27,000 windows: a settling window in every fifth
start_app "$dir"
bar=$(toolbar)
click "$bar" 434 28  # Plot
open=$(window "Open Log File")
sleep 1  # the dialog settles before it takes keys
xdotool windowfocus "$open"
sleep 0.3
xdotool key ctrl+a BackSpace
xdotool type --delay 40 "five-days.txt"
xdotool key Return
plot=$(window "DAC Plot")
xdotool windowmove "$plot" 0 90
xdotool mousemove 1270 790  # the pointer away: no point is named
shot dac-plot.png 2
xdotool windowfocus "$plot"
xdotool key alt+F4  # openbox closes it as its close box does
click "$bar" 523 10  # Windows, then Frequency Stability...
xdotool key Down Down Down Down Return
stability=$(window "Frequency Stability")
xdotool windowmove "$stability" 0 90
xdotool windowsize "$stability" 1280 690
xdotool windowfocus "$stability"
sleep 0.3
xdotool key alt+o
open=$(window "Open Log or Data File")
sleep 1  # the dialog settles before it takes keys
xdotool windowfocus "$open"
sleep 0.3
xdotool key ctrl+a BackSpace
xdotool type --delay 40 "five-days.txt"
xdotool key Return
shot stability-window.png 8
stop_app

$quick && exit 0

# ---- A port loss and a silence, at the device's own pace. The script plays six locked lines; the
# device goes away for 30 s and a new one, unlocked, is plugged in; six of its lines; 57 s without a
# line while the port stays open; four lines more. Each line a window (16 s) after the one before.
dir=$(scene gaps)
{
  line() { printf 'line %s %s  %s %s %s %s 0001 0000 %04X 00\nwait %d\n' "$@"; }
  for i in 1 2 3 4 5 6; do line L . 2000 . . 6800 $((100 + i)) 16000; done
  echo "hangup"
  echo "wait 34000"  # the program opens the new device within two seconds of its coming
  line U U 2000 . . 6896 1 16000
  line U U 1800 - C 6895 2 32000  # a coarse step down: the DAC it reports is the new one
  for i in 4 5 6 7; do line U U 1800 . . 6806 $i 16000; done
  echo "wait 41000"  # with the wait after the last line: 57 s without one
  for i in 11 12 13 14; do line U U 1800 . . 6805 $i 16000; done
} >"$dir/gaps.script"
start_sim "$dir" --script "$dir/gaps.script" --replug-after 30
start_app "$dir"
bar=$(toolbar)
click "$bar" 124 28  # Monitor: the script starts once the port is open
sleep 365
xdotool key --window "$(window "Orvanel Monitor")" ctrl+t
trends=$(window "Orvanel Trends")
xdotool windowmove "$trends" 20 20
sleep 2
# The view spans every line (about 330 s): the port loss lies at about a third of it, the silence at
# about three quarters. The plot area runs from 70 to 882 of the window's 900 pixels.
xdotool mousemove --window "$trends" 340 180
shot trends-port-loss.png
xdotool mousemove --window "$trends" 660 180
shot trends-silence.png
stop_app
