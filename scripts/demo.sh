#!/usr/bin/env bash
# Builds the program and the device emulator, starts the emulator as COM1 in a ports folder of this
# run's own, and starts the program in a working folder of its own whose settings file points at
# COM1. Open Monitor in the toolbar: the oscillator locks within seconds.
#
#   scripts/demo.sh                  fast time scale (a 16-second window lasts 1 s)
#   scripts/demo.sh --real-time      the device's own pace
#   scripts/demo.sh --screenshot F   opens Monitor, Control and Statistics, waits, saves a
#                                    screenshot of the screen to F and ends
# Without a display it runs under Xvfb and says how to look at it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
window_ms=1000
screenshot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --real-time) window_ms=16000 ;;
    --screenshot) screenshot=$(realpath -m "$2"); shift ;;
    *) echo "usage: $0 [--real-time] [--screenshot FILE]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --parallel --target orvanel-tavelin orvanel-sim

run=$(mktemp -d /tmp/orvanel-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -noreset -screen 0 1024x640x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  echo "No display: running under Xvfb on $DISPLAY. Look at it with e.g."
  echo "  DISPLAY=$DISPLAY import -window root /tmp/orvanel-demo.png"
fi

export XDG_CONFIG_HOME="$run/config"
port_link="$XDG_CONFIG_HOME/Orvanel_Tavelin/ports/COM1"
"$repo/build/sim/orvanel-sim" --link "$port_link" --window-ms "$window_ms" --seed 1 >"$run/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$port_link" ] && break; sleep 0.05; done
[ -L "$port_link" ] || { echo "the emulator did not start:"; cat "$run/sim.log"; exit 1; }

mkdir -p "$run/work"
printf '2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n' >"$run/work/Tavelin.cfg"
echo "Emulator on $(readlink "$port_link") as COM1; program working folder $run/work"
cd "$run/work"

if [ -z "$screenshot" ]; then
  "$repo/build/app/orvanel-tavelin"
  exit 0
fi

"$repo/build/app/orvanel-tavelin" &
app=$!
pids+=($app)
press() {  # clicks a toolbar button by its place in the toolbar
  local toolbar
  toolbar=$(xdotool search --sync --name "Orvanel Tavelin Toolbar" | head -1)
  xdotool mousemove --window "$toolbar" "$1" "$2" click 1
}
sleep 2
press 124 28   # Monitor
sleep 1
press 237 28   # Control
sleep 1
press 180 28   # Statistics
sleep 20
import -window root "$screenshot"
echo "screenshot: $screenshot"
