#!/usr/bin/env bash
# Runs a command inside the Debian 13 tree that holds Wine 10 for the Windows check:
#   wine-tree.sh CONF COMMAND [ARGS...]
# CONF is the file scripts/windows-check.sh writes (wine-tree.conf in its build folder): the tree,
# and the folders of this machine that are seen at the same paths inside it (the sources, the
# build, Qt for Windows, the MinGW runtime, /tmp, /dev). The command runs in a mount namespace of
# its own, so nothing stays mounted when it ends; in the current folder, with this environment, and
# with the library that gives a pseudo-terminal a serial adapter's modem lines loaded
# (tests/support/pty_modem_lines.cpp). Needs root, as chroot does.
set -euo pipefail
conf=$1
shift
# shellcheck source=/dev/null
source "$conf"
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env bash "$(cd "$(dirname "$0")" && pwd)/wine-tree.sh" "$conf" "$@"

# Inside the namespace: the tree's /proc, and each folder bound at its own path.
inside='set -e
root=$1 preload=$2 dir=$3 count=$4
shift 4
mount -t proc proc "$root/proc"
for folder in /dev /sys /tmp "${@:1:count}"; do
  mkdir -p "$root$folder"
  mount --rbind "$folder" "$root$folder"
done
shift "$count"
exec chroot "$root" /bin/sh -c '\''cd "$1" && shift && LD_PRELOAD=$0 exec "$@"'\'' "$preload" "$dir" "$@"'
exec unshare --mount --propagation private -- /bin/bash -c "$inside" wine-tree \
  "$tree" "$preload" "$PWD" "${#binds[@]}" "${binds[@]}" "$@"
