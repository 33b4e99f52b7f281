#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, as CTest's emulator for the Windows tests:
#   wine-run.sh PREFIX DLL_FOLDERS PROGRAM.exe [ARGS...]
# PREFIX is the Wine prefix; DLL_FOLDERS, separated by ':', hold the DLLs it needs (Qt's, the
# MinGW runtime's), put on its search path. Wine hands no QT_* variable of this environment to the
# program, but WINEQT_X=v arrives as QT_X=v: each QT_* variable is passed on that way. Absolute
# paths in ORVANEL_* variables (programs the tests start) get Wine's drive for the root, Z:.
set -euo pipefail
prefix=$1 dll_folders=$2
shift 2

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
# Qt Test writes to the debugger's output when the program has no console; to standard error here.
export WINEQT_FORCE_STDERR_LOGGING=1
# The offscreen platform reads its faces from one folder: Liberation's, which are metrically those
# of Windows' Arial, Times New Roman and Courier New.
if [ -z "${WINEQT_QPA_FONTDIR:-}" ] && [ -d /usr/share/fonts/truetype/liberation2 ]; then
  export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\liberation2'
fi

exec /usr/lib/wine/wine64 "$@"
