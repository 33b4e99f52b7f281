#!/usr/bin/env bash
# Builds the .deb from the build tree, checks its file list and dependencies, and runs the program
# from the unpacked package for a few seconds.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for f in ./usr/bin/orvanel-tavelin ./usr/bin/orvanel-sim ./usr/bin/orvanel-recorder \
         ./usr/lib/systemd/system/orvanel-recorder@.service \
         ./usr/share/doc/orvanel-tavelin/examples/orvanel-recorder.default \
         ./usr/share/doc/orvanel-tavelin/examples/prometheus.yml \
         ./usr/share/doc/orvanel-tavelin/examples/orvanel-alerts.yml \
         ./usr/share/applications/orvanel-tavelin.desktop \
         ./usr/share/icons/hicolor/scalable/apps/orvanel-tavelin.svg; do
  grep -qx "$f" "$work/files" || { echo "missing in package: $f"; cat "$work/files"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6serialport6 libqt6charts6; do
  grep -q "$lib" <<<"$depends" || { echo "package does not depend on $lib: $depends"; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
mkdir "$work/run" && cd "$work/run"
printf '2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n' >Tavelin.cfg
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$work/root/usr/bin/orvanel-tavelin"
status=$?
set -e
[ "$status" -eq 124 ] || { echo "the packaged program ended with status $status instead of running"; exit 1; }
"$work/root/usr/bin/orvanel-sim" --help >/dev/null
"$work/root/usr/bin/orvanel-recorder" --version | grep -q "^orvanel-recorder " ||
  { echo "the packaged recorder does not run"; exit 1; }
echo "package $(basename "$deb"): file list, dependencies and start-up checked"
