#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need, on Debian 12 or Ubuntu 24.04 or newer.
# Without recommended packages, so every package needed is named here, even where another recommends it.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl1-mesa-dev
  xfonts-terminus
  xvfb openbox xdotool x11-apps libx11-dev imagemagick fonts-liberation2 fonts-dejavu-core
  clang libclang-rt-dev
  gawk gnuplot-nox dpkg-dev file python3 time
  appstream desktop-file-utils groff-base
  prometheus-cpp-dev prometheus libsystemd-dev systemd
  dbus-daemon dbus-bin dunst trayer haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
# Other installs may hold dpkg's lock for a while: wait for it rather than fail.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  "${missing[@]}"
