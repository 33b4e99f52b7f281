#!/usr/bin/env bash
# How long a scrape of the recorder's metrics takes while another local process holds connections
# to the endpoint that send nothing ("idle"), or that ask for the metrics over and over and never
# read an answer ("unread"). The holder opens a new connection for each one the endpoint closes,
# so the count stays held. For each case five scrapes are timed (curl, 15 s bound each); then the
# holder goes, and five more scrapes show how soon the endpoint is itself again.
#
#   bench/recorder/scrape_attack.sh [COUNTS]   numbers of held connections (default "2 4 1000");
#                                              BUILD_DIR (default build) and RECORDER may be set
set -euo pipefail
export LC_NUMERIC=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
counts="${1:-2 4 1000}"
for t in curl python3; do command -v "$t" >/dev/null || { echo "scrape_attack.sh: $t is needed" >&2; exit 1; }; done
if [ -z "${RECORDER:-}" ]; then
    cmake --build "$build" --target orvanel-recorder >/dev/null
    RECORDER="$build/recorder/orvanel-recorder"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

# No device is needed: the endpoint answers whether the port is open or not.
"$RECORDER" --port "$work/no-device" --name bench --metrics 127.0.0.1:0 2>"$work/recorder.err" &
pids+=($!)
until grep -q '/metrics$' "$work/recorder.err"; do sleep 0.05; done
port=$(grep -o '127.0.0.1:[0-9]*/metrics' "$work/recorder.err" | head -1 | sed 's|.*:\([0-9]*\)/metrics|\1|')

cat >"$work/hold.py" <<'PYTHON'
import select, socket, sys
kind, count, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
RDHUP = getattr(select, "POLLRDHUP", 0x2000)
poller, held, reopened = select.poll(), {}, -count
def open_one():
    global reopened
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    held[s.fileno()] = s
    poller.register(s, select.POLLOUT | RDHUP)
    reopened += 1
for _ in range(count):
    open_one()
poller.register(sys.stdin, select.POLLIN | select.POLLHUP)
print("held", flush=True)
while True:
    for fd, events in poller.poll(1000):
        if fd == sys.stdin.fileno():
            print("reopened", reopened, flush=True)
            sys.exit(0)
        s = held[fd]
        if events & (RDHUP | select.POLLHUP | select.POLLERR):
            poller.unregister(fd)
            del held[fd]
            s.close()
            open_one()
        elif events & select.POLLOUT:
            try:
                if kind == "unread":
                    for _ in range(1000):
                        s.send(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            except OSError:
                pass
            poller.modify(fd, RDHUP)
PYTHON

scrapes() {
    local times=()
    for _ in 1 2 3 4 5; do
        local t
        t=$(curl -s -o /dev/null -w '%{time_total}' --max-time 15 "http://127.0.0.1:$port/metrics") || t=">15"
        times+=("$t")
    done
    echo "${times[*]}"
}

printf '%-16s %-50s %s\n' "held" "scrape times (s)" "connections the endpoint closed"
printf '%-16s %s\n' "none" "$(scrapes)"
for n in $counts; do
    for kind in idle unread; do
        rm -f "$work/hold.out"
        exec 3> >(exec python3 "$work/hold.py" "$kind" "$n" "$port" >"$work/hold.out")
        until grep -q held "$work/hold.out" 2>/dev/null; do sleep 0.05; done
        under=$(scrapes)
        exec 3>&-
        until grep -q reopened "$work/hold.out" 2>/dev/null; do sleep 0.05; done
        printf '%-16s %-50s %s\n' "$n $kind" "$under" "$(sed -n 's/^reopened //p' "$work/hold.out")"
        printf '%-16s %s\n' "  then none" "$(scrapes)"
    done
done
