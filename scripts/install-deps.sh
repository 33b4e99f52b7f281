#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need, on Debian 12 (bookworm) or 13 (trixie).
# Without recommended packages, so every package needed is named here, even where another recommends it.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl1-mesa-dev
  xfonts-terminus zlib1g-dev
  xvfb openbox xdotool x11-apps libx11-dev imagemagick fonts-liberation2 fonts-dejavu-core qt6ct
  clang libclang-rt-dev clang-format git
  gawk gnuplot-nox dpkg-dev file python3 time faketime
  appstream desktop-file-utils groff-base
  prometheus-cpp-dev prometheus libsystemd-dev systemd logrotate
  ser2net openssl iproute2
  dbus-daemon dbus-bin dunst trayer haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
)
# What is there: every package installed, and every name an installed package provides (a name
# may be a virtual package on one release and a package on another: libqt6opengl6-dev is provided
# by qt6-base-dev on Debian 13). So a second run finds everything and touches no network.
present=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
  awk -F'|' '$1 ~ /^ii/ {
    print $2
    n = split($3, provided, ",")
    for (i = 1; i <= n; i++) { name = provided[i]; sub(/^ +/, "", name); sub(/ .*/, "", name); if (name != "") print name }
  }')
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$present" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
$sudo "${apt[@]}" update -qq
$sudo "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
