#!/usr/bin/env bash
# Builds the .deb from the build tree, checks its file list, dependencies and AppStream data, runs
# the program from the unpacked package for a few seconds, and starts it as its desktop entry does.
# Usage: test_package.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1 id=$2
. "$(dirname "$0")/appstream.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for f in ./usr/bin/orvanel-tavelin ./usr/bin/orvanel-sim ./usr/bin/orvanel-stability ./usr/bin/orvanel-recorder \
         ./usr/share/applications/$id.desktop \
         ./usr/share/icons/hicolor/scalable/apps/$id.svg \
         ./usr/share/metainfo/$id.metainfo.xml \
         ./usr/share/man/man1/orvanel-tavelin.1.gz ./usr/share/man/man1/orvanel-sim.1.gz \
         ./usr/share/man/man1/orvanel-stability.1.gz \
         ./usr/share/man/man1/orvanel-recorder.1.gz \
         ./usr/lib/systemd/system/orvanel-recorder@.service \
         ./usr/lib/sysusers.d/orvanel-recorder.conf \
         ./usr/share/doc/orvanel-tavelin/examples/orvanel-recorder.default \
         ./usr/share/doc/orvanel-tavelin/examples/orvanel-recorder.logrotate \
         ./usr/share/doc/orvanel-tavelin/examples/prometheus.yml \
         ./usr/share/doc/orvanel-tavelin/examples/orvanel-alerts.yml; do
  grep -qx "$f" "$work/files" || { echo "missing in package: $f"; cat "$work/files"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6serialport6 libqt6network6 libqt6charts6 libqt6svg6 libprometheus-cpp-core1.0 \
           libsystemd0; do
  grep -q "$lib" <<<"$depends" || { echo "package does not depend on $lib: $depends"; exit 1; }
done
# Installing it makes the recorder's user from the file it ships.
dpkg-deb -I "$deb" postinst | grep -q "systemd-sysusers orvanel-recorder.conf" ||
  { echo "the package's postinst does not make the recorder's user"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
# The metainfo, its desktop entry and icon as installed, together.
appstream_validate validate-tree "$work/root/usr" >"$work/tree.log" 2>&1 || { cat "$work/tree.log"; exit 1; }
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  zcat "$page" | groff -man -ww -z 2>"$work/groff.log"
  [ ! -s "$work/groff.log" ] || { echo "$(basename "$page"):"; cat "$work/groff.log"; exit 1; }
done

# The shipped program keeps no record of the calls on its chart: no recorder among its symbols
# (which it has: the chart's own are there) and none of the member names a record would hold.
program="$work/root/usr/bin/orvanel-tavelin"
if nm -C "$program" 2>/dev/null | grep -q 'TChartfx::setThisValue'; then
  ! nm -C "$program" | grep -E 'callLog|ChartCall|RecordingChart' || { echo "the program carries a chart call log"; exit 1; }
fi
objcopy -O binary --only-section=.rodata "$program" "$work/rodata"
! grep -a -E 'AutoIncrement|OpenDataEx|ThisValue' "$work/rodata" >/dev/null || { echo "the program carries the names of chart calls"; exit 1; }

mkdir "$work/run" && cd "$work/run"
printf '2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n' >Tavelin.cfg
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$work/root/usr/bin/orvanel-tavelin"
status=$?
set -e
[ "$status" -eq 124 ] || { echo "the packaged program ended with status $status instead of running"; exit 1; }
"$work/root/usr/bin/orvanel-sim" --help >/dev/null
"$work/root/usr/bin/orvanel-stability" --version >/dev/null
"$work/root/usr/bin/orvanel-recorder" --version | grep -q "^orvanel-recorder " ||
  { echo "the packaged recorder does not run"; exit 1; }

# Started as the desktop entry says, from the home folder, the program works in its data folder.
exec=$(sed -n 's/^Exec=//p' "$work/root/usr/share/applications/$id.desktop")
mkdir "$work/home"
cd "$work/home"
PATH="$work/root/usr/bin:$PATH" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen $exec &
pid=$!
folder=""
for _ in $(seq 300); do
  folder=$(readlink "/proc/$pid/cwd" || true)
  [ "$folder" = "$work/data/Orvanel_Tavelin" ] && break
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ "$folder" = "$work/data/Orvanel_Tavelin" ] || { echo "started as '$exec' it works in '$folder'"; exit 1; }
[ -z "$(ls -A "$work/home")" ] || { echo "the desktop start left files in the home folder"; ls -A "$work/home"; exit 1; }
echo "package $(basename "$deb"): file list, dependencies, AppStream data, start-up and desktop start checked"
