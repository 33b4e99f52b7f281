#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine 10, as CTest's emulator for the Windows tests:
#   wine-run.sh CONF PROGRAM.exe [ARGS...]
# CONF is the file scripts/windows-check.sh writes (wine-tree.conf): the Debian 13 tree with Wine
# 10 (scripts/wine-tree.sh), a Wine prefix made there as a template, the folders of the DLLs the
# programs load (Qt's, the MinGW runtime's), the Linux build's line host and emulator, and the
# tree's folder of Liberation's faces.
#
# Each run gets a prefix of its own, made from the template in a moment (its registry copied, its
# drive C: the template's), in which COM1 to COM9 lead to links in a folder of the run's own; and a
# line host (tests/support/line_host_main.cpp) that makes pseudo-terminals, those links and the
# emulator for the tests, named to the program in ORVANEL_LINE_HOST and ORVANEL_WINE_PORTS. Wine
# hands no QT_* variable of this environment to the program, but WINEQT_X=v arrives as QT_X=v:
# each QT_* variable is passed on that way. Absolute paths in ORVANEL_* variables get Wine's drive
# for the root, Z:.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
conf=$1
shift
# shellcheck source=/dev/null
source "$conf"

run=$(mktemp -d /tmp/orvanel-wine.XXXXXX)
prefix=$run/prefix
mkdir -p "$run/ports" "$prefix/dosdevices"
for file in system.reg user.reg userdef.reg .update-timestamp; do cp "$template/$file" "$prefix/"; done
sed -i "s|$ports_placeholder|$run/ports|g" "$prefix/system.reg"
ln -s "$template/drive_c" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"
# ORVANEL_LONG_TEMP: the program's temporary folder (TEMP, TMP) 250 characters long, as long as
# Windows gives one out (GetTempPath stops at 260), so that the folders the tests make in it, and
# their files, are past Windows' 260.
if [ -n "${ORVANEL_LONG_TEMP:-}" ]; then
  deep=$run/temp
  while [ $(( ${#deep} + 2 + 50 )) -le 250 ]; do deep+="/a folder of forty-nine characters, for long paths"; done
  while [ $(( ${#deep} + 2 )) -lt 250 ]; do deep+=x; done
  mkdir -p "$deep"
  in_registry="Z:${deep//\//\\\\}"      # a .reg file doubles each backslash
  for_sed=${in_registry//\\/\\\\}         # and sed's replacement each again
  sed -i "s|^\"TEMP\"=.*|\"TEMP\"=\"$for_sed\"|; s|^\"TMP\"=.*|\"TMP\"=\"$for_sed\"|" "$prefix/user.reg"
fi

host_pid=""
finish() {
  WINEPREFIX=$prefix "$here/wine-tree.sh" "$conf" /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [ -n "$host_pid" ]; then
    # What the test played on its serial lines, for the check's count.
    exec {host_in}>&- 2>/dev/null || true
    local played=""
    read -r -t 10 played <&"$host_out" || true
    [ -n "${line_host_log:-}" ] && [ -n "$played" ] && echo "$(basename "$program") $played" >> "$line_host_log"
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap finish EXIT
trap 'exit 143' TERM INT

# The line host serves until its standard input closes.
coproc host { exec "$line_host" --ports "$run/ports" --sim "$sim"; }
host_pid=$host_PID
# Copies of the coprocess's ends that outlive it, for its last line.
exec {host_in}>&"${host[1]}" {host_out}<&"${host[0]}"
eval "exec ${host[1]}>&- ${host[0]}<&-"
read -r host_port <&"$host_out" || { echo "wine-run: the line host did not start" >&2; exit 1; }
program=$1

export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
winepath=""
IFS=: read -r -a folders <<< "$dll_folders"
for folder in "${folders[@]}"; do winepath+="Z:${folder//\//\\};"; done
export WINEPATH="${winepath%;}"

while IFS='=' read -r name value; do
  case "$name" in
    QT_*) export "WINE$name=$value" ;;
    ORVANEL_*) [[ "$value" == /* ]] && export "$name=Z:$value" ;;
  esac
done < <(env)
export ORVANEL_LINE_HOST=127.0.0.1:$host_port ORVANEL_WINE_PORTS=Z:$run/ports
# A configuration folder of the run's own, as a test on Linux has (PortsFolder): the network
# mappings and tokens a test writes in the program's ports folder never reach another test through
# the drive C: that every run shares.
mkdir -p "$run/config"
export XDG_CONFIG_HOME=Z:$run/config
# Qt Test writes to the debugger's output when the program has no console; to standard error here.
export WINEQT_FORCE_STDERR_LOGGING=1
# The offscreen platform reads its faces from one folder: Liberation's, which are metrically those
# of Windows' Arial, Times New Roman and Courier New.
export WINEQT_QPA_FONTDIR=${WINEQT_QPA_FONTDIR:-"Z:\\${fonts//\//\\}"}

# The prefix's server started apart, its output to nowhere: it opens the COM ports' terminals, and
# when a test unplugs a device, the hangup makes it print its objects.
"$here/wine-tree.sh" "$conf" /usr/lib/wine/wineserver -p30 > /dev/null 2>&1
status=0
"$here/wine-tree.sh" "$conf" /usr/lib/wine/wine64 "$@" || status=$?
exit $status
