#!/usr/bin/env bash
# The recorder's service under systemd, on a Debian booted with the packages installed (run in
# that system by scripts/fresh-machine-check.sh): the recorder records the emulator as
# orvanel-recorder@lab-a, ready once started (Type=notify); it reopens its files on reload; an
# upgrade of its package restarts it; a mistake in an instance's arguments, or its missing file,
# fails that instance once, said with the file's name, and is not restarted; removing the package
# stops the recorders and leaves their logs.
set -euo pipefail
fail() {
  echo "service check: $*" >&2
  journalctl --no-pager -n 40 -o short-monotonic >&2 || true
  exit 1
}
# Waits up to SECONDS for the command to succeed.
within() {
  local tenths=$(($1 * 10))
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
metrics() {  # the endpoint's answer on loopback PORT
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3
  cat <&3
  exec 3<&-
}
lines() { [ "$(wc -l <"/var/log/orvanel-recorder/$1" 2>/dev/null || echo 0)" -ge "$2" ]; }
said() { journalctl -u "orvanel-recorder@$1" -o cat --no-pager | grep -qF -- "$2"; }
show() { systemctl show -p "$2" --value "orvanel-recorder@$1"; }

getent passwd orvanel-recorder >/dev/null || fail "the package made no user orvanel-recorder"
[ "$(show lab-a MemoryMax)" != infinity ] || fail "the unit's memory is not bounded"

# The emulator plays the device on a pseudo-terminal of the recorder's user, which the unit may
# open with the pseudo-terminals added to its serial devices.
mkdir -p /run/orvanel-sim /etc/systemd/system/orvanel-recorder@lab-a.service.d
chown orvanel-recorder /run/orvanel-sim
printf '[Service]\nDeviceAllow=char-pts rw\n' >/etc/systemd/system/orvanel-recorder@lab-a.service.d/emulator.conf
systemctl daemon-reload
runuser -u orvanel-recorder -- orvanel-sim --window-ms 200 --link /run/orvanel-sim/COM1 >/run/orvanel-sim/out 2>&1 &
emulator=$!
trap 'kill "$emulator" 2>/dev/null; wait "$emulator" 2>/dev/null || true' EXIT
within 30 test -L /run/orvanel-sim/COM1 || fail "the emulator made no device"
echo 'ORVANEL_RECORDER_ARGS="--port /run/orvanel-sim/COM1 --log lab-a.txt --csv lab-a.csv --metrics 127.0.0.1:9876"' \
  >/etc/default/orvanel-recorder-lab-a
systemctl start orvanel-recorder@lab-a || fail "orvanel-recorder@lab-a did not start"
case "$(show lab-a StatusText)" in recording*) ;; *) fail "started, but says: $(show lab-a StatusText)" ;; esac
within 60 lines lab-a.txt 3 || fail "no status lines recorded"
metrics 9876 | grep -q '^orvanel_device_talking{device="lab-a"} 1' || fail "the device is not talking: $(metrics 9876)"
systemctl reload orvanel-recorder@lab-a
within 30 said lab-a "log files reopened" || fail "the reload did not reopen the files"

# An upgrade runs the new program in the recorders that run.
before=$(show lab-a MainPID)
DEBIAN_FRONTEND=noninteractive dpkg -i /root/debs/orvanel-recorder_*.deb >/dev/null
within 30 systemctl is-active -q orvanel-recorder@lab-a || fail "not running after the upgrade"
[ "$(show lab-a MainPID)" != "$before" ] || fail "the upgrade did not restart orvanel-recorder@lab-a"

# A mistake is told once, with the file it is in, and not restarted: the time of one restart
# (RestartSec=5) and a little more passes without a second start.
echo 'ORVANEL_RECORDER_ARGS="--port /dev/ttyUSB0 --lgo x"' >/etc/default/orvanel-recorder-typo
for instance in typo missing; do
  ! systemctl start "orvanel-recorder@$instance" 2>/dev/null || fail "orvanel-recorder@$instance started"
done
sleep 7
for instance in typo missing; do
  [ "$(show "$instance" ActiveState)" = failed ] && [ "$(show "$instance" NRestarts)" = 0 ] ||
    fail "orvanel-recorder@$instance: $(show "$instance" ActiveState), restarted $(show "$instance" NRestarts) times"
done
said typo "unknown option '--lgo' (the arguments are in /etc/default/orvanel-recorder-typo; try --help)" ||
  fail "the mistake was not told with its file"
said missing "/etc/default/orvanel-recorder-missing is missing" || fail "the missing file was not named"

# Removed, the recorders stop; their logs stay.
DEBIAN_FRONTEND=noninteractive dpkg -r orvanel-recorder >/dev/null
! systemctl is-active -q orvanel-recorder@lab-a || fail "orvanel-recorder@lab-a runs on after the removal"
lines lab-a.txt 3 || fail "the removal took the logs"
echo "service check: ready as a notify service, $(wc -l </var/log/orvanel-recorder/lab-a.txt) lines recorded," \
  "reopened on reload, restarted by the upgrade, a mistake and a missing file told and not restarted," \
  "stopped by the removal"
