#!/usr/bin/env bash
# Tries the README's commands as a new user would: on a minimal Debian of the given release with
# nothing installed by hand, from a clean clone of this repository's committed state. Runs
# `scripts/test.sh` and `scripts/demo.sh --screenshot` in a chroot and checks that the screenshot
# was written. Then builds the packages there and installs them on a second minimal Debian of the
# same release, measuring what each adds to it, and boots that system with systemd-nspawn to try
# the recorder's service under systemd (scripts/service-check.sh).
#
#   scripts/fresh-machine-check.sh bookworm|trixie
#
# Needs root; installs debootstrap, iproute2 and systemd-container if they are missing. The Debian archive is the one this machine's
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
if ! command -v debootstrap >/dev/null || ! command -v ip >/dev/null || ! command -v systemd-nspawn >/dev/null; then
  echo "fresh-machine check: installing debootstrap, iproute2 and systemd-container"
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    debootstrap iproute2 systemd-container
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
roots=()
mounts=()
container=""
# Ends the container: nspawn asks its systemd to halt at the first SIGTERM, and ends it at once at
# the second.
stop_container() {
  [ -n "$container" ] || return 0
  kill "$container" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$container" 2>/dev/null || break
    sleep 0.1
  done
  kill "$container" 2>/dev/null || true
  wait "$container" 2>/dev/null || true
  container=""
}
cleanup() {
  local i r
  stop_container
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  mounts=()
  for r in "${roots[@]}"; do
    # debootstrap mounts /proc and /sys in its tree too; never delete through a mount that is still
    # there (a bound /dev is the host's own).
    findmnt -rn -o TARGET | grep "^$r/" | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
    if findmnt -rn -o TARGET | grep -q "^$r/"; then
      echo "fresh-machine check: mounts left under $r, not removing it" >&2
    else
      rm -rf --one-file-system "$r"
    fi
  done
  roots=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -s "$base" ]; then
  echo "fresh-machine check: making a $suite minbase from $mirror (once per machine)"
  root=$(mktemp -d /var/tmp/orvanel-debootstrap.XXXXXX)
  roots+=("$root")
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log"; exit 1; }
  tar -C "$root" -cf "$base.part.$$" . && mv "$base.part.$$" "$base"
  rm -f "$cache/debootstrap.log"
  cleanup
fi

root=$(mktemp -d /var/tmp/orvanel-fresh-machine.XXXXXX)
roots+=("$root")
bind() {  # bind HOST_PATH PATH_IN_ROOT [ROOT]
  local into=${3:-$root}
  mkdir -p "$into$2"
  mount --bind "$1" "$into$2"
  mounts+=("$into$2")
}

tar -C "$root" -xf "$base"
# A system's root folder, which every user may search: the tarball keeps the mode of the temporary
# folder it was made in, root's alone.
chmod 755 "$root"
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

# The packages as a user installs them: built in the first system, installed with apt on a second
# minimal system of the release, each measured by what it adds. The package cache is shared with
# the first system and left out of the measure; nothing here cleans it, since it is the cache of
# every run.
echo "fresh-machine check ($suite): the packages (cpack), installed on a minimal $suite"
in_root_offline "rm -rf /root/debs && cpack --config build/CPackConfig.cmake -B /root/debs >/root/cpack.log 2>&1 || { cat /root/cpack.log; exit 1; }"
packaged=$(mktemp -d /var/tmp/orvanel-fresh-packages.XXXXXX)
roots+=("$packaged")
tar -C "$packaged" -xf "$base"
chmod 755 "$packaged"  # the tarball's top is the 0700 of the folder it was made in
printf '#!/bin/sh\nexit 101\n' >"$packaged/usr/sbin/policy-rc.d"
chmod 755 "$packaged/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$packaged/etc/resolv.conf"
mkdir -p "$packaged/root/debs"
cp "$root"/root/debs/*.deb "$packaged/root/debs/"
cp "$repo/scripts/service-check.sh" "$packaged/root/service-check.sh"
mount -t proc proc "$packaged/proc" && mounts+=("$packaged/proc")
bind "$cache/archives" /var/cache/apt/archives "$packaged"
in_packaged() {
  chroot "$packaged" /usr/bin/env -i HOME=/root TERM=dumb PATH=$path DEBIAN_FRONTEND=noninteractive /bin/bash -c "$1"
}
apt_in_packaged="apt-get -o DPkg::Lock::Timeout=600 -y -qq"
in_packaged "$apt_in_packaged update"
size() { (cd "$packaged" && du -sxm --exclude=./proc --exclude=./var/cache/apt/archives --exclude=./root . | cut -f1); }
count() { in_packaged "dpkg-query -W" | wc -l; }
log="$cache/last-packages.log"
size0=$(size) count0=$(count)
in_packaged "$apt_in_packaged install /root/debs/orvanel-recorder_*.deb" >"$log" 2>&1 || { tail -30 "$log"; exit 1; }
size1=$(size) count1=$(count)
in_packaged "$apt_in_packaged install /root/debs/orvanel-tools_*.deb /root/debs/orvanel-tavelin_*.deb" >>"$log" 2>&1 ||
  { tail -30 "$log"; exit 1; }
size2=$(size) count2=$(count)
in_packaged "orvanel-recorder --version && orvanel-stability --version && orvanel-sim --version" >/dev/null
sizes="the minimal $suite: $size0 MB with $count0 packages; orvanel-recorder adds $((size1 - size0)) MB and"
sizes+=" $((count1 - count0)) packages ($size1 MB); orvanel-tools and orvanel-tavelin $((size2 - size1)) MB and"
sizes+=" $((count2 - count1)) more ($size2 MB)"
echo "fresh-machine check ($suite): $sizes"

# The recorder's service under systemd: the system booted in a container.
echo "fresh-machine check ($suite): the recorder's service under systemd (systemd-nspawn)"
in_packaged "$apt_in_packaged install --no-install-recommends systemd systemd-sysv" >>"$log" 2>&1 || { tail -30 "$log"; exit 1; }
rm -f "$packaged/usr/sbin/policy-rc.d"
umount "$packaged/var/cache/apt/archives" "$packaged/proc"
systemd-nspawn -q -D "$packaged" -b --register=no --keep-unit --console=passive -M "orvanel-$suite" \
  >"$cache/last-container.log" 2>&1 &
container=$!
leader=""
for _ in $(seq 600); do
  leader=$(ps -o pid= --ppid "$container" | tr -d ' ' | head -1 || true)
  if [ -n "$leader" ]; then
    state=$(nsenter -t "$leader" -m -u -i -n -p -- /usr/bin/systemctl is-system-running --wait 2>/dev/null || true)
    case "$state" in running | degraded) break ;; esac
  fi
  kill -0 "$container" 2>/dev/null || break
  leader=""
  sleep 0.1
done
[ -n "$leader" ] || { cat "$cache/last-container.log"; echo "fresh-machine check ($suite): the container did not boot" >&2; exit 1; }
nsenter -t "$leader" -m -u -i -n -p -- /usr/bin/env -i PATH=$path /bin/bash /root/service-check.sh
nsenter -t "$leader" -m -u -i -n -p -- /usr/bin/systemctl poweroff || true
for _ in $(seq 300); do
  kill -0 "$container" 2>/dev/null || break
  sleep 0.1
done
stop_container
echo "fresh-machine check ($suite) passed in $(( $(date +%s) - start )) s (screenshot in $cache/last-demo.png; $sizes)"
