#!/usr/bin/env bash
# Tries the README's commands as a new user would: on a minimal Debian of the given release with
# nothing installed by hand, from a clean clone of this repository's committed state. Runs
# `scripts/test.sh` and `scripts/demo.sh --screenshot` in a chroot and checks that the screenshot
# was written.
#
#   scripts/fresh-machine-check.sh bookworm|trixie
#
# Needs root; installs debootstrap if it is missing. The Debian archive is the one this machine's
# apt takes bookworm from, for either release. Per release, the bare base tree is kept as a tarball
# in $ORVANEL_FRESH_CACHE/RELEASE (default /var/cache/orvanel-fresh-machine), and so are the
# packages apt downloads, so only the first run on a machine fetches them; every run unpacks the
# base afresh and installs the program's dependencies into it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:-}
case "$suite" in
  bookworm | trixie) ;;
  *) echo "usage: $0 bookworm|trixie" >&2; exit 2 ;;
esac
cache=${ORVANEL_FRESH_CACHE:-/var/cache/orvanel-fresh-machine}/$suite

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine check: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
# What the check itself runs on this machine (not what the program needs: that is installed in the chroot).
if ! command -v debootstrap >/dev/null || ! command -v ip >/dev/null; then
  echo "fresh-machine check: installing debootstrap and iproute2"
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    debootstrap iproute2
fi

# The first archive that serves bookworm in this machine's apt sources (deb822 or one-line format):
# a Debian mirror serves every release, and this machine's sources may name its own alone.
mirror_of_this_machine() {
  local wanted=bookworm
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) u = u " " $i }
         /^Suites:/ { if ($0 ~ /(^|[ \t])'"$wanted"'([ \t]|$)/) found = 1 }
         /^[ \t]*$/ { if (found) { print u; exit } u = ""; found = 0 }
         END { if (found) print u }' "$f" | awk '{ print $1 }'
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep '^deb ' |
    awk '$1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $(i + 1) == "'"$wanted"'") print $i }' || true
}
mirror=$(mirror_of_this_machine | grep -v -e '-security' | head -1)
[ -n "$mirror" ] || { echo "fresh-machine check: no bookworm mirror in /etc/apt/sources*" >&2; exit 2; }

mkdir -p "$cache/archives"
base="$cache/minbase.tar"
start=$(date +%s)
root=""
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  [ -n "$root" ] || return 0
  # debootstrap mounts /proc and /sys in its tree too; never delete through a mount that is still
  # there (a bound /dev is the host's own).
  findmnt -rn -o TARGET | grep "^$root/" | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "fresh-machine check: mounts left under $root, not removing it" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -s "$base" ]; then
  echo "fresh-machine check: making a $suite minbase from $mirror (once per machine)"
  root=$(mktemp -d /var/tmp/orvanel-debootstrap.XXXXXX)
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log"; exit 1; }
  tar -C "$root" -cf "$base.part.$$" . && mv "$base.part.$$" "$base"
  rm -f "$cache/debootstrap.log"
  cleanup
fi

root=$(mktemp -d /var/tmp/orvanel-fresh-machine.XXXXXX)
bind() {  # bind HOST_PATH PATH_IN_ROOT
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounts+=("$root$2")
}

tar -C "$root" -xf "$base"
# Services that packages would start stay off: this is a build box, not a running system.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-hardlinks "$repo" "$root/root/orvanel-tavelin"

mkdir -p "$root/proc" && mount -t proc proc "$root/proc" && mounts+=("$root/proc")
bind /sys /sys
bind /dev /dev
bind /dev/pts /dev/pts
bind "$cache/archives" /var/cache/apt/archives

path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# No locale set, as on a minimal system: the programs and the tests must not need one.
chroot_command="exec chroot \"\$0\" /usr/bin/env -i HOME=/root TERM=dumb PATH=$path"
chroot_command+=' /bin/bash -c "cd /root/orvanel-tavelin && $1"'
in_root() {
  /bin/bash -c "$chroot_command" "$root" "$1"
}
# Without a network of their own, the X servers of the chroot would share the abstract socket
# names of this machine's (@/tmp/.X11-unix/X<n>) while their lock files are apart: a test's program
# could reach another test's server. So the network is needed only to install the packages.
in_root_offline() {
  unshare --net /bin/bash -c "ip link set lo up && $chroot_command" "$root" "$1"
}
echo "fresh-machine check ($suite): installing what a clean $suite lacks (scripts/install-deps.sh)"
in_root "scripts/install-deps.sh"
echo "fresh-machine check ($suite): scripts/install-deps.sh once more, offline: nothing left to install"
again=$(in_root_offline "scripts/install-deps.sh" 2>&1) || { echo "$again"; exit 1; }
[ -z "$again" ] || { echo "$again"; echo "fresh-machine check ($suite): the second install wanted more" >&2; exit 1; }
echo "fresh-machine check ($suite): scripts/test.sh"
in_root_offline "scripts/test.sh"
echo "fresh-machine check ($suite): scripts/demo.sh --screenshot"
in_root_offline "scripts/demo.sh --screenshot /root/demo.png"
shot="$root/root/demo.png"
[ -s "$shot" ] || { echo "fresh-machine check ($suite): the demo wrote no screenshot" >&2; exit 1; }
cp "$shot" "$cache/last-demo.png"
echo "fresh-machine check ($suite) passed in $(( $(date +%s) - start )) s (screenshot in $cache/last-demo.png)"
