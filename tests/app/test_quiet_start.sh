#!/usr/bin/env bash
# Every program starts without a word on standard error where the locale has no UTF-8 character
# set: "C", nothing set at all (a minimal system, a service without LANG), or a locale that is not
# installed. Each runs with nothing of the caller's environment but PATH.
# Usage: test_quiet_start.sh TAVELIN SIM RECORDER STABILITY
set -euo pipefail
tavelin=$1 sim=$2 recorder=$3 stability=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
printf '2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n' >"$work/Tavelin.cfg"
for i in $(seq 64); do echo "$(( i % 5 ))e-9"; done >"$work/frequency.txt"

failed=0
quiet() {  # quiet LOCALE_SETTING COMMAND...: runs the command, which must write nothing to stderr
  local setting=$1
  shift
  local status=0
  (cd "$work" && env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
     $setting "$@" >"$work/out" 2>"$work/err") || status=$?
  if [ -s "$work/err" ]; then
    echo "with '${setting:-no locale}', $(basename "$1") wrote to stderr (status $status):"
    cat "$work/err"
    failed=1
  fi
  return 0
}
for setting in "" "LC_ALL=C" "LANG=C" "LC_ALL=POSIX LANG=C.UTF-8" "LANG=xx_XX.ISO-8859-15"; do
  quiet "$setting" "$sim" --version
  quiet "$setting" "$recorder" --version
  quiet "$setting" "$stability" --csv --taus 1,2 frequency.txt
  grep -q '^adev,1,' "$work/out" || { echo "orvanel-stability gave no result with '$setting'"; failed=1; }
  quiet "$setting" timeout 2 "$tavelin"  # runs until the timeout ends it
done
[ "$failed" -eq 0 ] && echo "every program starts quietly without a UTF-8 locale"
exit "$failed"
