#!/usr/bin/env bash
# The recorder's service unit as systemd reads it, without running it: its exposure under
# "systemd-analyze security" stays at or below MAX (on the command's 0 to 10 scale), the system
# user it runs as is the one its sysusers.d file makes, a usage error (the recorder's status 2) is
# not restarted, its memory is bounded, and every device it may open is allowed in a form that
# systemd resolves without the device's driver loaded (a path, the built-in ports, or a major).
# Usage: check_service_unit.sh UNIT SYSUSERS MAX
set -euo pipefail
unit=$1 sysusers=$2 max=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
threshold=$(awk -v m="$max" 'BEGIN { printf "%d", m * 10 }')
status=0
systemd-analyze security --offline=true --threshold="$threshold" "$unit" >"$work/security" 2>&1 || status=$?
cat "$work/security"
[ "$status" -eq 0 ] || { echo "the unit's exposure is above $max"; exit 1; }
user=$(sed -n 's/^User=//p' "$unit")
mkdir -p "$work/root/etc"
systemd-sysusers --dry-run --root="$work/root" "$(realpath "$sysusers")" >"$work/sysusers" 2>&1
grep -q "Creating user '$user'" "$work/sysusers" || { echo "$sysusers does not make the user $user:"; cat "$work/sysusers"; exit 1; }
grep -qx 'RestartPreventExitStatus=2' "$unit" || { echo "a usage error (status 2) would be restarted for ever"; exit 1; }
grep -q '^MemoryMax=[0-9]' "$unit" || { echo "the unit's memory is not bounded"; exit 1; }
# systemd looks a device class up in /proc/devices when the unit starts: the USB serial drivers
# are modules, loaded when an adapter is first plugged in, so they are given by their majors.
while read -r allowed; do
  case "$allowed" in
    /dev/*|char-ttyS\ *|char-[0-9]*\ *) ;;
    *) echo "DeviceAllow=$allowed is resolved when the unit starts: a driver loaded later stays refused"; exit 1 ;;
  esac
done < <(sed -n 's/^DeviceAllow=//p' "$unit")
echo "$(tail -1 "$work/security" | sed 's/^→ //'); user $user made by $(basename "$sysusers")"
