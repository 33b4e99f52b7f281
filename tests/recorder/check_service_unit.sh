#!/usr/bin/env bash
# The recorder's service unit as systemd reads it, without running it: its exposure under
# "systemd-analyze security" stays at or below MAX (on the command's 0 to 10 scale), and the system
# user it runs as is the one its sysusers.d file makes.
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
echo "$(tail -1 "$work/security" | sed 's/^→ //'); user $user made by $(basename "$sysusers")"
