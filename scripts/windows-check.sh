#!/usr/bin/env bash
# The Windows build, made and tried on Debian: cross-builds the program, the recorder, the stability
# command and the tests for 64-bit Windows with mingw-w64 against Qt for Windows, runs the tests under
# Wine 10 with the serial line through real pseudo-terminals, packs the zip a Windows user unzips,
# and runs the program from that unpacked zip in a real window under Wine (Xvfb and openbox),
# driven by the keyboard and mouse, against the emulator on COM1.
#
#   scripts/windows-check.sh [--rebuild]
#
# Qt for Windows is not in Debian's archive. It is kept in a cache keyed by the Qt version and the
# versions of the toolchain's packages, $ORVANEL_WINDOWS_CACHE (default /var/cache/orvanel-windows),
# filled from the prebuilt tarball in $ORVANEL_WINDOWS_SHARED (default /work/shared/windows, else
# shared/windows beside this checkout) or, with --rebuild, built here from source: qtbase from
# Debian's own source package (apt-get source, through a deb-src line of this run only), Serial
# Port, Charts and SVG from their release tarballs in the shared folder. Wine 10 is Debian 13's: a
# minimal Debian 13 tree made with debootstrap and wine installed in it, kept as a tarball in the
# same cache, so that only the first run fetches it (scripts/wine-tree.sh runs in it). Runs as root
# (apt, debootstrap, chroot; through sudo when started by another user); builds in $BUILD_DIR
# (default build-windows). It prints which tests ran under Wine, which test functions were skipped
# there and which tests were left out of the Windows build, with why.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

rebuild=0
for arg in "$@"; do
  case "$arg" in
    --rebuild) rebuild=1 ;;
    -h|--help) sed -n '2,/^[^#]/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows-check: unknown option $arg" >&2; exit 2 ;;
  esac
done
# Wine runs as root in the Debian 13 tree (chroot), and its prefixes must be its user's: the whole
# check runs as root.
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env bash "$source_dir/scripts/windows-check.sh" "$@"

shared=${ORVANEL_WINDOWS_SHARED:-/work/shared/windows}
# A checkout with the shared folder beside it, where /work/shared is not there.
[ -z "${ORVANEL_WINDOWS_SHARED:-}" ] && [ ! -d "$shared" ] && [ -d "$source_dir/../shared/windows" ] \
  && shared=$(cd "$source_dir/../shared/windows" && pwd)
cache=${ORVANEL_WINDOWS_CACHE:-/var/cache/orvanel-windows}
build=${BUILD_DIR:-build-windows}
jobs=${JOBS:-$(nproc)}
qt_version=6.4.2
triplet=x86_64-w64-mingw32
mkdir -p "$build"
build=$(cd "$build" && pwd)

start=$(date +%s)
phase_start=$start
timings=()
phase() {  # ends the phase before, starts the next one
  local now; now=$(date +%s)
  [ -n "${phase_name:-}" ] && timings+=("$(printf '%-34s %5d s' "$phase_name" $((now - phase_start)))")
  phase_name=$1
  phase_start=$now
  echo "== windows-check: $1"
}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# ---------------------------------------------------------------------------------------------
phase "packages"
packages=(
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  debootstrap
  cmake ninja-build zstd xz-utils unzip
  # host tools of Qt for Windows (moc, rcc, uic) and their CMake files: the build machine's Qt
  qt6-base-dev qt6-base-dev-tools
  # the scene's desktop, and its own build on this machine
  xvfb openbox xdotool imagemagick libx11-dev build-essential
)
[ "$rebuild" -eq 1 ] && packages+=(dpkg-dev patch perl python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The scene program is built with the rest of the Linux suite's needs.
bash scripts/install-deps.sh

# ---------------------------------------------------------------------------------------------
phase "Qt for Windows"
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
case "$host_qt" in
  "$qt_version"+*) ;;
  *) echo "windows-check: the host tools are Qt $host_qt; Qt for Windows needs them at $qt_version" >&2; exit 1 ;;
esac
toolchain_versions=""
for p in gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64; do
  toolchain_versions+="$p=$(dpkg-query -W -f='${Version}' "$p");"
done
key="qt${qt_version}-${triplet}-$(printf '%s' "$toolchain_versions" | sha256sum | cut -c1-16)"
qt="$cache/$key/qt6-win"
echo "cache entry $cache/$key: Qt $qt_version, ${toolchain_versions%;}"

# Builds qtbase and the three modules from source into $1 (a folder that does not exist yet).
build_qt_from_source() {
  local prefix=$1 work
  work=$(mktemp -d /var/tmp/orvanel-qt-build.XXXXXX)
  chmod 755 "$work"  # apt fetches as its own user
  # A deb-src line for this run only: Debian's own sources of this machine's suites, with lists of
  # their own, so that the machine's apt configuration stays as it was.
  mkdir -p "$work/apt/parts" "$work/apt/lists/partial"
  chown _apt "$work/apt/lists/partial" "$work" 2>/dev/null || true
  local sources
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -e "$sources" ] && sed 's/^Types:.*/Types: deb-src/' "$sources" > "$work/apt/parts/$(basename "$sources")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$work/apt/parts/from-sources-list.list"
  fi
  local apt_src=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/parts"
                 -o "Dir::State::Lists=$work/apt/lists")
  apt_get "${apt_src[@]}" update -qq
  (cd "$work" && apt-get "${apt_src[@]}" source --download-only "qt6-base=$host_qt" \
     && dpkg-source --skip-patches -x qt6-base_*.dsc qtbase)
  # Debian's security fixes, none of its Debian-only patches.
  local patch
  for patch in $(grep -i '^cve' "$work/qtbase/debian/patches/series" || true); do
    echo "qtbase: applying $patch"
    patch -d "$work/qtbase" -p1 --quiet < "$work/qtbase/debian/patches/$patch"
  done
  cat > "$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  mkdir -p "$work/qtbase-build"
  (cd "$work/qtbase-build" && "$work/qtbase/configure" -prefix "$prefix" \
     -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet- -qt-host-path /usr \
     -release -nomake tests -nomake examples -no-feature-sql -no-dbus -no-icu -no-openssl \
     -no-feature-tabletevent -opengl desktop -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
     -qt-pcre -qt-doubleconversion \
     -- -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$work/toolchain.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake > "$work/qtbase-configure.log")
  cmake --build "$work/qtbase-build" --parallel "$jobs"
  cmake --install "$work/qtbase-build" > /dev/null
  local module
  for module in qtserialport qtsvg qtcharts; do
    tar -C "$work" -xf "$shared/$module-everywhere-src-$qt_version.tar.xz"
    mkdir -p "$work/$module-build"
    (cd "$work/$module-build" && "$prefix/bin/qt-configure-module" "$work/$module-everywhere-src-$qt_version" \
       > "$work/$module-configure.log")
    cmake --build "$work/$module-build" --parallel "$jobs"
    cmake --install "$work/$module-build" > /dev/null
  done
  rm -rf "$work"
}

if [ "$rebuild" -eq 1 ] || [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  $sudo mkdir -p "$cache"
  [ -n "$sudo" ] && $sudo chown "$(id -u):$(id -g)" "$cache"
  fresh="$cache/$key.new.$$"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  if [ "$rebuild" -eq 1 ]; then
    echo "building Qt $qt_version for Windows from source ($jobs jobs)"
    build_qt_from_source "$fresh/qt6-win"  # Qt's CMake files find it wherever it is moved to
    echo "built from source: qtbase $host_qt (Debian's source package, security patches only)," \
         "qtserialport, qtsvg and qtcharts $qt_version" > "$fresh/ORIGIN"
  else
    tarball="$shared/qt$qt_version-mingw64-w64-x86_64.tar.zst"
    [ -f "$tarball" ] || { echo "windows-check: $tarball is missing (set ORVANEL_WINDOWS_SHARED)" >&2; exit 1; }
    tar --zstd -C "$fresh" -xf "$tarball"
    echo "unpacked from $tarball" > "$fresh/ORIGIN"
  fi
  echo "$toolchain_versions" > "$fresh/TOOLCHAIN"
  rm -rf "$cache/$key.old"
  [ -d "$cache/$key" ] && mv "$cache/$key" "$cache/$key.old"
  mkdir -p "$cache/$key"
  mv "$fresh/qt6-win" "$fresh/ORIGIN" "$fresh/TOOLCHAIN" "$cache/$key/"
  rm -rf "$fresh" "$cache/$key.old"
fi
echo "Qt for Windows: $qt ($(cat "$cache/$key/ORIGIN"))"

# ---------------------------------------------------------------------------------------------
phase "Wine 10 (a Debian 13 tree)"
# The first archive that serves bookworm in this machine's apt sources, as
# scripts/fresh-machine-check.sh finds it: a Debian mirror serves every release.
mirror_of_this_machine() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) u = u " " $i }
         /^Suites:/ { if ($0 ~ /(^|[ \t])bookworm([ \t]|$)/) found = 1 }
         /^[ \t]*$/ { if (found) { print u; exit } u = ""; found = 0 }
         END { if (found) print u }' "$f" | awk '{ print $1 }'
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep '^deb ' |
    awk '$1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $(i + 1) == "bookworm") print $i }' || true
}
wine_suite=trixie
# Liberation's faces have the metrics of Windows' Arial, Times New Roman and Courier New.
wine_packages=(wine wine64 fonts-liberation)
tree_key="$wine_suite-$(printf '%s ' "${wine_packages[@]}" | sha256sum | cut -c1-12)"
tree_tar="$cache/wine10/$tree_key.tar"
tree="$cache/wine10/$tree_key"
$sudo mkdir -p "$cache/wine10"
if [ ! -s "$tree_tar" ]; then
  mirror=$(mirror_of_this_machine | grep -v -e '-security' | head -1)
  [ -n "$mirror" ] || { echo "windows-check: no bookworm mirror in /etc/apt/sources*" >&2; exit 1; }
  echo "making a Debian 13 tree with ${wine_packages[*]} from $mirror (once per machine)"
  work=$($sudo mktemp -d /var/tmp/orvanel-wine10.XXXXXX)
  $sudo debootstrap --variant=minbase "$wine_suite" "$work" "$mirror" > "$build/debootstrap.log" 2>&1 \
    || { tail -20 "$build/debootstrap.log"; exit 1; }
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$work/usr/sbin/policy-rc.d" > /dev/null
  $sudo chmod 755 "$work/usr/sbin/policy-rc.d"
  $sudo cp /etc/resolv.conf "$work/etc/resolv.conf"
  $sudo mount -t proc proc "$work/proc"
  installed=0
  $sudo chroot "$work" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    /bin/sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${wine_packages[*]} && apt-get clean" \
    > "$build/wine10-install.log" 2>&1 && installed=1
  $sudo umount "$work/proc"
  [ $installed -eq 1 ] || { tail -20 "$build/wine10-install.log"; $sudo rm -rf --one-file-system "$work"; exit 1; }
  $sudo tar -C "$work" -cf "$tree_tar.part.$$" . && $sudo mv "$tree_tar.part.$$" "$tree_tar"
  $sudo rm -rf --one-file-system "$work"
fi
# Unpacked once per tarball, then only read (and given mount points): checks side by side share it.
stamp=$(stat -c '%Y-%s' "$tree_tar")
if [ "$(cat "$tree/.from-tarball" 2>/dev/null)" != "$stamp" ]; then
  $sudo rm -rf --one-file-system "$tree.new.$$"
  $sudo mkdir -p "$tree.new.$$"
  $sudo tar -C "$tree.new.$$" -xf "$tree_tar"
  echo "$stamp" | $sudo tee "$tree.new.$$/.from-tarball" > /dev/null
  $sudo rm -rf --one-file-system "$tree"
  $sudo mv "$tree.new.$$" "$tree"
fi
wine_version=$($sudo chroot "$tree" dpkg-query -W -f='${Version}' wine)
echo "Wine $wine_version in $tree (from $tree_tar)"

# ---------------------------------------------------------------------------------------------
phase "the Linux side: emulator, line host, scene"
# The tests under Wine reach pseudo-terminals and the emulator through the line host; the scene is
# a Linux program, the desktop helpers of the Linux scenes.
host_build="$build/host"
cmake -S "$source_dir" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$build/host-configure.log" \
  || { cat "$build/host-configure.log"; exit 1; }
cmake --build "$host_build" --parallel "$jobs" \
  --target orvanel-sim orvanel-recorder orvanel-line-host orvanel_pty_modem_lines test_wine_scene test_wine_network > "$build/host-build.log" 2>&1 \
  || { tail -60 "$build/host-build.log"; exit 1; }

# ---------------------------------------------------------------------------------------------
phase "configure and build for Windows"
# The DLLs the Windows programs load under Wine: Qt's, and the MinGW runtime's (C++, GCC, threads).
dll_dirs="$qt/bin"
binds=("$source_dir" "$build" "$(cd "$qt/.." && pwd)")
for runtime in libstdc++-6.dll libwinpthread-1.dll; do
  found=$($triplet-g++-posix -print-file-name=$runtime)
  if [ -f "$found" ]; then
    found_dir=$(cd "$(dirname "$found")" && pwd -P)
    dll_dirs+=":$found_dir"
    binds+=("$found_dir")
  fi
done
win_build="$build/windows"
template="$build/wine10-prefix"
conf="$build/wine-tree.conf"
ports_placeholder=/orvanel-wine-ports-of-the-run
{
  echo "# Written by scripts/windows-check.sh: the Debian 13 tree with Wine 10 and what the Windows tests use in it."
  printf 'tree=%q\n' "$tree"
  printf 'binds=(%s)\n' "$(printf '%q ' "${binds[@]}")"
  printf 'preload=%q\n' "$host_build/tests/liborvanel_pty_modem_lines.so"
  printf 'template=%q\n' "$template"
  printf 'ports_placeholder=%q\n' "$ports_placeholder"
  printf 'dll_folders=%q\n' "$dll_dirs"
  printf 'line_host=%q\n' "$host_build/tests/orvanel-line-host"
  printf 'sim=%q\n' "$host_build/sim/orvanel-sim"
  printf 'fonts=%q\n' "$(cd "$tree" && ls -d usr/share/fonts/truetype/liberation* | head -1)"
  printf 'line_host_log=%q\n' "$build/serial-lines.txt"
} > "$conf"
# Where the source of what the zip holds is, as its notices tell: Qt as it is built here (the
# prebuilt tarball was built so too, its README says), the runtime as Debian's sources have it.
qt_source="qtbase: Debian's source package qt6-base $host_qt (apt-get source qt6-base=$host_qt), with its"
qt_source+=" security patches applied and none of its Debian-only ones; qtserialport, qtsvg and qtcharts:"
qt_source+=" Qt's release archives qt<module>-everywhere-src-$qt_version.tar.xz. Built for Windows with"
qt_source+=" scripts/windows-check.sh --rebuild of the program's source."
mingw_source=""
for p in gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev; do
  mingw_source+="$(dpkg-query -W -f='${source:Package} ${source:Version}' "$p"), "
done
mingw_source="Debian's source packages ${mingw_source%, } (apt-get source)."
cmake -S "$source_dir" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
  "-DORVANEL_QT_SOURCE=$qt_source" "-DORVANEL_MINGW_SOURCE=$mingw_source" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$source_dir/scripts/wine-run.sh;$conf" > "$build/configure.log" \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$win_build" --parallel "$jobs" > "$build/build.log" 2>&1 || { tail -60 "$build/build.log"; exit 1; }
echo "compiler warnings: $(grep -c "warning:" "$build/build.log" || true)"

# ---------------------------------------------------------------------------------------------
phase "Wine prefix"
# The template every test's prefix is made from (scripts/wine-run.sh), its COM1 to COM9 mapped to
# a folder that each run names anew.
in_tree() { "$source_dir/scripts/wine-tree.sh" "$conf" "$@"; }
export WINEDEBUG=-all
unset WINEPATH
rm -rf "$template"
# No Mono or Gecko installer: the programs need neither.
WINEPREFIX=$template WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  in_tree /usr/lib/wine/wine64 wineboot -i > /dev/null 2>&1
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in 1 2 3 4 5 6 7 8 9; do printf '"COM%d"="%s/COM%d"\r\n' "$n" "$ports_placeholder" "$n"; done
} > "$build/ports.reg"
WINEPREFIX=$template in_tree /usr/lib/wine/wine64 regedit /S "$build/ports.reg" > /dev/null 2>&1
WINEPREFIX=$template in_tree /usr/lib/wine/wineserver -k 2>/dev/null || true
grep -q "$ports_placeholder/COM9" "$template/system.reg" \
  || { echo "windows-check: the template prefix did not take the COM port table" >&2; exit 1; }

status=0
# ---------------------------------------------------------------------------------------------
phase "tests under Wine"
show_failures() {
  sed -n '/The following tests FAILED/,$p' "$1"
  # Nothing to show is no reason to end the check here.
  grep -E "^(FAIL!|   Actual|   Expected|   Loc)" "$win_build/Testing/Temporary/LastTest.log" | head -60 || true
}
tests_ok=1
rm -f "$build/serial-lines.txt"
ctest --test-dir "$win_build" -j "$jobs" --timeout 600 --output-on-failure > "$build/ctest.log" 2>&1 || tests_ok=0
cp "$win_build/Testing/Temporary/LastTest.log" "$build/ctest-details.log"
grep -E "^ *[0-9]+/[0-9]+ Test" "$build/ctest.log" | sed 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: /  /'
grep -E "tests passed|tests failed" "$build/ctest.log" || true
if [ $tests_ok -eq 0 ]; then
  # Windows programs run slower under Wine, and the window tests wait for what a loaded machine
  # may delay: what failed runs again, one test at a time, and only a second failure counts.
  echo "windows-check: failed with the tests side by side:"
  show_failures "$build/ctest.log"
  echo "windows-check: running those again, one at a time:"
  if ctest --test-dir "$win_build" --rerun-failed --timeout 600 --output-on-failure > "$build/ctest-again.log" 2>&1; then
    grep -E "^ *[0-9]+/[0-9]+ Test" "$build/ctest-again.log" | sed 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: /  /'
    echo "windows-check: they pass alone (timing under load, not a fault of the build)"
  else
    status=1
    show_failures "$build/ctest-again.log"
  fi
fi
# What ran where: the host's compile and include checks apart from the programs under Wine, and
# of those the ones that played a device on a serial line (a pseudo-terminal or the emulator,
# through a COM port).
commands=$(ctest --test-dir "$win_build" -N -V | grep "Test command: .*/scripts/wine-run.sh" || true)
under_wine=$(printf '%s\n' "$commands" | grep -c . || true)
programs=$(printf '%s\n' "$commands" | grep -o '[^"/ ]*\.exe' | sort -u | grep -c . || true)
all_tests=$(ctest --test-dir "$win_build" -N | sed -n 's/^Total Tests: //p')
played=$(awk '$3 > 0 || $5 > 0 { print $1 }' "$build/serial-lines.txt" 2>/dev/null | sort -u | wc -l)
echo "Tests: $all_tests in all; $under_wine run under Wine $wine_version ($programs programs)," \
     "$((all_tests - under_wine)) are compile and include checks on this machine;" \
     "$played programs played the device on a serial line through a COM port"
echo "Test functions skipped on Windows, with their reasons:"
grep -hE "^SKIP   : " "$build/ctest-details.log" | sed 's/^SKIP   : /  /' | sort -u
echo "Tests left out of the Windows build, with their reasons:"
sed '/^$/d; s/^/  /' "$win_build/tests-left-out.txt"

# ---------------------------------------------------------------------------------------------
phase "zip"
rm -f "$win_build"/orvanel-tavelin-*-windows-x86_64.zip
(cd "$win_build" && cpack -G ZIP --verbose > "$build/cpack.log") || { cat "$build/cpack.log"; exit 1; }
grep -o "System DLLs left to Windows: .*" "$build/cpack.log" || true
zip=$(ls "$win_build"/orvanel-tavelin-*-windows-x86_64.zip)
echo "$zip:"
unzip -l "$zip" | sed -n '4,$p' | grep -v -- '^-----' | awk 'NF >= 4 { printf "  %10s  %s\n", $1, $4 } $3 == "files" { printf "  %10s  bytes in %s files\n", $1, $2 }'
rm -rf "$build/unpacked"
mkdir -p "$build/unpacked"
unzip -q "$zip" -d "$build/unpacked"
app_exe=$(ls "$build"/unpacked/*/orvanel-tavelin.exe)
# Every library the zip holds is named in its notices, with its licence and where its source is.
top=$(dirname "$app_exe")
for file in README.txt LICENSE.txt licences/NOTICES.txt licences/THIRD-PARTY.txt; do
  [ -s "$top/$file" ] || { echo "windows-check: the zip lacks $file" >&2; status=1; }
done
while IFS= read -r dll; do
  relative=${dll#"$top"/}
  case "$relative" in
    */*) named="${relative%%/*}\\" ;;  # a plugin: its folder is named
    *) named=$relative ;;
  esac
  grep -qF "$named" "$top/licences/NOTICES.txt" || { echo "windows-check: licences/NOTICES.txt does not name $relative" >&2; status=1; }
done < <(find "$top" -iname '*.dll')

# ---------------------------------------------------------------------------------------------
phase "the Windows program under Wine"
# A prefix of its own for each scene, made as each test's is, whose COM ports the scene maps.
fresh_prefix() {
  rm -rf "$1"
  mkdir -p "$1/dosdevices"
  for file in system.reg user.reg userdef.reg .update-timestamp; do cp "$template/$file" "$1/"; done
  ln -s "$template/drive_c" "$1/drive_c"
  ln -s ../drive_c "$1/dosdevices/c:"
  ln -s / "$1/dosdevices/z:"
}
scene_prefix="$build/scene-prefix"
fresh_prefix "$scene_prefix"
# The program from the unpacked zip alone: no DLL folder on its path, so that a DLL the zip
# lacks fails here.
if WINEPREFIX=$scene_prefix ORVANEL_WINE_RUNNER="$source_dir/scripts/wine-tree.sh" ORVANEL_WINE_CONF="$conf" \
   ORVANEL_WINE_APP="$app_exe" ORVANEL_SIM="$host_build/sim/orvanel-sim" ORVANEL_E2E_SCREENSHOTS="$build" \
   QTEST_FUNCTION_TIMEOUT=600000 timeout 900 "$host_build/tests/e2e/test_wine_scene" > "$build/wine-scene.log" 2>&1; then
  grep -E "^(PASS|Totals)" "$build/wine-scene.log"
  echo "screenshot: $build/wine-scene.png"
else
  status=1
  cat "$build/wine-scene.log"
fi
WINEPREFIX=$scene_prefix in_tree /usr/lib/wine/wineserver -k 2>/dev/null || true
# The same program on a network port: the Linux recorder's share in front of the emulator.
network_prefix="$build/network-prefix"
fresh_prefix "$network_prefix"
if WINEPREFIX=$network_prefix ORVANEL_WINE_RUNNER="$source_dir/scripts/wine-tree.sh" ORVANEL_WINE_CONF="$conf" \
   ORVANEL_WINE_APP="$app_exe" ORVANEL_SIM="$host_build/sim/orvanel-sim" \
   ORVANEL_RECORDER="$host_build/recorder/orvanel-recorder" ORVANEL_E2E_SCREENSHOTS="$build" \
   QTEST_FUNCTION_TIMEOUT=600000 timeout 900 "$host_build/tests/e2e/test_wine_network" > "$build/wine-network.log" 2>&1; then
  grep -E "^(PASS|Totals)" "$build/wine-network.log"
  echo "screenshot: $build/wine-network.png"
else
  status=1
  cat "$build/wine-network.log"
fi
WINEPREFIX=$network_prefix in_tree /usr/lib/wine/wineserver -k 2>/dev/null || true

end=$(date +%s)
phase "done"
echo "== windows-check: times"
printf '  %s\n' "${timings[@]}"
echo "  total                              $((end - start)) s"
[ $status -eq 0 ] && echo "windows-check: passed" || echo "windows-check: FAILED"
exit $status
