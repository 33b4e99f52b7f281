#!/usr/bin/env bash
# Builds the .debs from the build tree, checks their file lists, dependencies, maintainer scripts
# and AppStream data, runs the programs from the unpacked packages (the desktop program for a few
# seconds), and starts the program as its desktop entry does.
# Usage: test_package.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1 id=$2
. "$(dirname "$0")/appstream.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
# Three packages: the desktop program, the recorder as a service, the emulator and stability command.
desktop=$(ls "$work"/out/orvanel-tavelin_*.deb)
recorder=$(ls "$work"/out/orvanel-recorder_*.deb)
tools=$(ls "$work"/out/orvanel-tools_*.deb)
[ "$(ls "$work"/out/*.deb | wc -l)" -eq 3 ] || { echo "not three packages:"; ls "$work"/out; exit 1; }
has_files() {  # PACKAGE FILE...: the package holds these files
  local deb=$1; shift
  dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
  for f in "$@"; do
    grep -qx "$f" "$work/files" || { echo "missing in $(basename "$deb"): $f"; cat "$work/files"; exit 1; }
  done
}
has_files "$desktop" ./usr/bin/orvanel-tavelin \
         ./usr/share/applications/$id.desktop \
         ./usr/share/icons/hicolor/scalable/apps/$id.svg \
         ./usr/share/metainfo/$id.metainfo.xml \
         ./usr/share/man/man1/orvanel-tavelin.1.gz
has_files "$tools" ./usr/bin/orvanel-sim ./usr/bin/orvanel-stability \
         ./usr/share/man/man1/orvanel-sim.1.gz ./usr/share/man/man1/orvanel-stability.1.gz
has_files "$recorder" ./usr/bin/orvanel-recorder ./usr/share/man/man1/orvanel-recorder.1.gz \
         ./usr/lib/systemd/system/orvanel-recorder@.service \
         ./usr/lib/sysusers.d/orvanel-recorder.conf \
         ./etc/default/orvanel-recorder ./etc/logrotate.d/orvanel-recorder \
         ./usr/share/doc/orvanel-recorder/examples/orvanel-recorder-NAME.default \
         ./usr/share/doc/orvanel-recorder/examples/prometheus.yml \
         ./usr/share/doc/orvanel-recorder/examples/orvanel-alerts.yml \
         ./usr/share/doc/orvanel-recorder/examples/orvanel-rules.yml \
         ./usr/share/doc/orvanel-recorder/examples/orvanel-dashboard.json
# No file in two packages.
for deb in "$desktop" "$recorder" "$tools"; do dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ {print $6}'; done | sort | uniq -d >"$work/twice"
[ ! -s "$work/twice" ] || { echo "in two packages:"; cat "$work/twice"; exit 1; }
depends_on() {  # PACKAGE LIBRARY...: it depends on these
  local deb=$1; shift
  local depends; depends=$(dpkg-deb -f "$deb" Depends)
  for lib in "$@"; do
    grep -q "$lib" <<<"$depends" || { echo "$(basename "$deb") does not depend on $lib: $depends"; exit 1; }
  done
}
depends_on "$desktop" libqt6widgets6 libqt6serialport6 libqt6network6 libqt6charts6 libqt6svg6
depends_on "$recorder" libqt6core6 libqt6network6 libqt6serialport6 libprometheus-cpp-core1.0 libsystemd0
depends_on "$tools" libqt6core6
# A headless machine gets no window system with the recorder or the tools, nor the desktop the
# recorder's libraries (Qt Network it needs of its own, for a device on the network).
for deb in "$recorder" "$tools"; do
  ! dpkg-deb -f "$deb" Depends | grep -E 'libqt6(gui|widgets|charts|svg|opengl|dbus)|libgl|libx11|mesa' ||
    { echo "$(basename "$deb") depends on a window system"; exit 1; }
done
! dpkg-deb -f "$desktop" Depends | grep -E 'prometheus|libsystemd' || { echo "the desktop package depends on the recorder's libraries"; exit 1; }
# The recorder's and the tools' files come out of the one package of 1.0.0.
for deb in "$recorder" "$tools"; do
  for field in Breaks Replaces; do
    [ "$(dpkg-deb -f "$deb" $field)" = "orvanel-tavelin (<< 1.0.0-2)" ] ||
      { echo "$(basename "$deb"): $field is '$(dpkg-deb -f "$deb" $field)'"; exit 1; }
  done
done
# Installing the recorder makes its user from the file it ships; an upgrade restarts the running
# recorders, a removal stops them; the files in /etc are configuration files.
dpkg-deb -I "$recorder" postinst | grep -q "systemd-sysusers orvanel-recorder.conf" ||
  { echo "the recorder's postinst does not make its user"; exit 1; }
dpkg-deb -I "$recorder" postinst | grep -q "try-restart 'orvanel-recorder@\*.service'" ||
  { echo "the recorder's postinst does not restart the recorders on an upgrade"; exit 1; }
dpkg-deb -I "$recorder" prerm | grep -q "stop 'orvanel-recorder@\*.service'" ||
  { echo "the recorder's prerm does not stop the recorders"; exit 1; }
[ "$(dpkg-deb -I "$recorder" conffiles)" = "$(printf '/etc/default/orvanel-recorder\n/etc/logrotate.d/orvanel-recorder')" ] ||
  { echo "the recorder's configuration files: $(dpkg-deb -I "$recorder" conffiles)"; exit 1; }
for deb in "$desktop" "$recorder" "$tools"; do dpkg-deb -x "$deb" "$work/root"; done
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
echo "packages $(basename "$desktop"), $(basename "$recorder"), $(basename "$tools"): file lists, dependencies," \
  "maintainer scripts, AppStream data, start-up and desktop start checked"
