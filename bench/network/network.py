#!/usr/bin/env python3
"""A device on the network: what the program and the recorder's share cost and how fast and whole
the line gets through.

  idle         processor time of the program with its monitor window shown on a network port
               that sends nothing: through ser2net's raw accepter, and through a recorder's share
               (--seconds each)
  latency      the recorder on a pseudo-terminal that this script plays as the device, a status line
               every --pace-ms (the emulator's fast pace), shared to --clients clients on loopback
               for --seconds; one client leaves and comes back every --reconnect-seconds. Prints
               the median and largest delay from the device's write to each client's read, and
               checks that every line is in the recorder's log once and in each client's bytes once
               for the time it was connected
  screenshots  the program's monitor fed through ser2net (rfc2217://) and through the recorder's
               share (tcp://), and the Config window's Network... window, under Xvfb and openbox,
               saved as PNG files in --out

  bench/network/network.py BUILD {idle|latency|screenshots} [options]
"""
import argparse, os, pty, re, select, shutil, signal, socket, statistics, subprocess, sys, tempfile, time, tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import wait_window, xdotool  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTINGS = b"2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def status_line(n):
    return b"L U  1698 . . 6801 0001 0001 %04X 00\r\n" % (n & 0xFFFF)


class Run:
    """Processes and folders of one scene, ended and removed at its end."""

    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="orvanel-network-")
        self.processes = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.processes.append(p)
        return p

    def display(self, window_manager=True):
        xvfb = self.start(["Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                          stdout=subprocess.PIPE)
        display = ":" + xvfb.stdout.readline().decode().strip()
        if window_manager and shutil.which("openbox"):
            self.start(["openbox"], env={**os.environ, "DISPLAY": display})
            time.sleep(1)
        return display

    def emulator(self, link, window_ms=1000, seed=1):
        self.start([f"{self.build}/sim/orvanel-sim", "--link", link, "--window-ms", str(window_ms),
                    "--seed", str(seed)])
        for _ in range(200):
            if os.path.islink(link):
                return
            time.sleep(0.05)
        raise RuntimeError("the emulator did not start")

    def silent_device(self, link):
        master, slave = pty.openpty()
        tty.setraw(slave)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(os.ttyname(slave), link)
        os.close(slave)
        return master

    def ser2net(self, device, raw_port, telnet_port):
        config = os.path.join(self.dir, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("%YAML 1.1\n---\n")
            f.write(f"connection: &raw\n    accepter: tcp,127.0.0.1,{raw_port}\n    enable: on\n"
                    f"    connector: serialdev,{device},4800n81,local\n")
            f.write(f"connection: &tel\n    accepter: telnet(rfc2217),tcp,127.0.0.1,{telnet_port}\n    enable: on\n"
                    f"    connector: serialdev,{device},9600n81,local\n")
        self.start([shutil.which("ser2net") or "/usr/sbin/ser2net", "-n", "-d", "-c", config])
        if not (wait_listening(raw_port) and wait_listening(telnet_port)):
            raise RuntimeError("ser2net did not listen")

    def recorder(self, args, name="recorder"):
        err = open(os.path.join(self.dir, f"{name}.err"), "wb")
        p = self.start([f"{self.build}/recorder/orvanel-recorder", *args], stderr=err)
        return p, err.name

    def share_port(self, err_path, seconds=15):
        end = time.time() + seconds
        while time.time() < end:
            with open(err_path, "rb") as f:
                m = re.search(rb"sharing the line on (tcp|tls)://[^ ]*:(\d+) ", f.read())
            if m:
                return int(m.group(2))
            time.sleep(0.05)
        raise RuntimeError("the recorder did not share")

    def program(self, name, address, display):
        """The program in a working folder of its own whose COM1 is address."""
        work = os.path.join(self.dir, name)
        ports = os.path.join(work, "config/Orvanel_Tavelin/ports")
        os.makedirs(ports)
        with open(os.path.join(work, "Tavelin.cfg"), "wb") as f:
            f.write(SETTINGS)
        with open(os.path.join(ports, "COM1-address"), "w") as f:
            f.write(address + "\n")
        env = {**os.environ, "XDG_CONFIG_HOME": os.path.join(work, "config"), "DISPLAY": display}
        env.pop("QT_QPA_PLATFORM", None)
        return self.start([f"{self.build}/app/orvanel-tavelin"], cwd=work, env=env)

    def end(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.processes):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def open_monitor(display):
    bar = wait_window(display, "   Orvanel Tavelin Toolbar")
    if not bar:
        raise RuntimeError("the toolbar did not show")
    xdotool(display, "mousemove", "--window", bar, "124", "28", "click", "1")
    if not wait_window(display, "Orvanel Monitor"):
        raise RuntimeError("the monitor window did not show")
    return bar


def idle(a):
    print(f"{'program, monitor shown, on':32} {'% of a core':>12}   (over {a.seconds:g} s each)")
    for kind in ("ser2net raw (tcp://)", "recorder's share (tcp://)"):
        run = Run(a.build)
        try:
            link = os.path.join(run.dir, "device")
            master = run.silent_device(link)
            if kind.startswith("ser2net"):
                raw = free_port()
                run.ser2net(link, raw, free_port())
                address = f"tcp://127.0.0.1:{raw}"
            else:
                _, err = run.recorder(["--port", link, "--share", "0"])
                address = f"tcp://127.0.0.1:{run.share_port(err)}"
            display = run.display(window_manager=False)
            program = run.program("desk", address, display)
            open_monitor(display)
            time.sleep(3)
            start, begun = cpu_seconds(program.pid), time.monotonic()
            time.sleep(a.seconds)
            share = 100 * (cpu_seconds(program.pid) - start) / (time.monotonic() - begun)
            print(f"{kind:32} {share:12.3f}", flush=True)
            os.close(master)
        finally:
            run.end()


def latency(a):
    run = Run(a.build)
    try:
        link = os.path.join(run.dir, "device")
        master, slave = pty.openpty()
        tty.setraw(slave)
        os.symlink(os.ttyname(slave), link)
        log = os.path.join(run.dir, "log.txt")
        recorder, err = run.recorder(["--port", link, "--log", log, "--share", "0", "--share-clients",
                                      str(a.clients + 8)])
        port = run.share_port(err)
        time.sleep(1)  # the recorder has the pty open
        os.close(slave)

        clients = []  # [socket, bytes received, [(first, last) line numbers of each connection]]
        def connect():
            s = socket.create_connection(("127.0.0.1", port))
            s.setblocking(False)
            return s
        for _ in range(a.clients):
            clients.append({"socket": connect(), "buffer": b"", "lines": [], "spans": [[None, None]]})
        time.sleep(1)
        sent_at = {}
        delays = []
        n = 0
        begun = time.monotonic()
        next_line = begun
        next_reconnect = begun + a.reconnect_seconds
        by_fd = {c["socket"].fileno(): c for c in clients}
        reconnects = 0
        while time.monotonic() - begun < a.seconds or any(c["buffer"] for c in clients):
            now = time.monotonic()
            if now - begun < a.seconds and now >= next_line:
                line = status_line(n)
                sent_at[n & 0xFFFF] = time.monotonic()
                os.write(master, line)
                n += 1
                next_line += a.pace_ms / 1000
            if now >= next_reconnect and now - begun < a.seconds - 5:
                c = clients[0]
                del by_fd[c["socket"].fileno()]
                c["socket"].close()
                c["socket"] = connect()
                by_fd[c["socket"].fileno()] = c
                c["spans"].append([None, None])
                reconnects += 1
                next_reconnect += a.reconnect_seconds
            timeout = max(0, min(next_line, begun + a.seconds + 2) - time.monotonic())
            ready, _, _ = select.select(list(by_fd), [], [], timeout)
            got = time.monotonic()
            for fd in ready:
                c = by_fd[fd]
                try:
                    data = c["socket"].recv(65536)
                except BlockingIOError:
                    continue
                c["buffer"] += data
                while b"\n" in c["buffer"]:
                    line, c["buffer"] = c["buffer"].split(b"\n", 1)
                    stamp = int(line[29:33], 16)
                    delays.append(got - sent_at[stamp])
                    c["lines"].append(stamp)
                    span = c["spans"][-1]
                    span[0] = stamp if span[0] is None else span[0]
                    span[1] = stamp
            if time.monotonic() - begun > a.seconds + 5:
                break
        recorder_cpu = cpu_seconds(recorder.pid)
        recorder.send_signal(signal.SIGTERM)
        recorder.wait(10)
        os.close(master)

        sent = [i & 0xFFFF for i in range(n)]
        with open(log, "rb") as f:
            logged = [int(l[29:33], 16) for l in f.read().split(b"\r\n") if len(l) == 36]
        complete = True
        if logged != sent:
            complete = False
            print(f"recorder's log: {len(logged)} lines of {len(sent)} sent, not the same")
        for i, c in enumerate(clients):
            expected = []
            for first, last in c["spans"]:
                if first is not None:
                    expected += sent[sent.index(first):sent.index(last) + 1]
            # Each connection's lines are one run of what was sent, and none is twice.
            if c["lines"] != expected or len(set(c["lines"])) != len(c["lines"]):
                complete = False
                print(f"client {i}: {len(c['lines'])} lines, not one run per connection")
            if len(c["spans"]) == 1 and (c["spans"][0][0] != sent[0] or c["spans"][0][1] != sent[-1]):
                complete = False
                print(f"client {i}: lines {c['spans'][0]} of 0..{n - 1}")
        delays.sort()
        ms = [d * 1000 for d in delays]
        print(f"{n} status lines in {a.seconds:g} s, every {a.pace_ms:g} ms, to {a.clients} clients "
              f"({reconnects} reconnects of one)")
        print(f"line to client: median {statistics.median(ms):.3f} ms, 99th percentile "
              f"{ms[int(len(ms) * 0.99) - 1]:.3f} ms, largest {ms[-1]:.3f} ms over {len(ms)} deliveries")
        print(f"recorder: {100 * recorder_cpu / a.seconds:.2f} % of a core; every line in its log once and in "
              f"each client's bytes once while it was connected: {'yes' if complete else 'NO'}")
        return 0 if complete else 1
    finally:
        run.end()


def screenshots(a):
    os.makedirs(a.out, exist_ok=True)
    for scene in ("ser2net", "share"):
        run = Run(a.build)
        try:
            display = run.display()
            device = os.path.join(run.dir, "device")
            run.emulator(device, seed=3 if scene == "ser2net" else 5)
            if scene == "ser2net":  # the desktop on ser2net's Telnet accepter
                raw, telnet = free_port(), free_port()
                run.ser2net(device, raw, telnet)
                address = f"rfc2217://127.0.0.1:{telnet}"
            else:  # the desktop on the share of a recorder that records the device
                _, err = run.recorder(["--port", device, "--share", "0", "--log", os.path.join(run.dir, "rec.log")])
                address = f"tcp://127.0.0.1:{run.share_port(err)}"
            run.program("desk", address, display)
            bar = wait_window(display, "   Orvanel Tavelin Toolbar")
            if scene == "share":
                # The Config window and its Network... window, as the user sets the address.
                xdotool(display, "mousemove", "--window", bar, "44", "28", "click", "1")
                config = wait_window(display, "COM Port Select")
                xdotool(display, "mousemove", "--window", config, "296", "76", "click", "1")
                network = wait_window(display, "COM1 on the Network")
                if network:
                    shot(display, None, os.path.join(a.out, "config-network-window.png"))
                    xdotool(display, "mousemove", "--window", network, "332", "180", "click", "1")  # Cancel
                    time.sleep(0.5)
                xdotool(display, "mousemove", "--window", config, "209", "76", "click", "1")  # Submit
                time.sleep(1)
            open_monitor(display)
            time.sleep(a.wait)
            shot(display, None, os.path.join(a.out, f"monitor-via-{scene}.png"))
        finally:
            run.end()
    print(f"screenshots in {a.out}")


def shot(display, title, path):
    window = wait_window(display, title) if title else None
    args = ["import", "-window", window if window else "root", path]
    subprocess.run(args, env={**os.environ, "DISPLAY": display}, check=True)
    print(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("what", choices=["idle", "latency", "screenshots"])
    parser.add_argument("--seconds", type=float, default=None)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--pace-ms", type=float, default=250)
    parser.add_argument("--reconnect-seconds", type=float, default=60)
    parser.add_argument("--out", default="network-screenshots")
    parser.add_argument("--wait", type=float, default=25)
    a = parser.parse_args()
    a.build = os.path.abspath(a.build)
    if a.what == "idle":
        a.seconds = a.seconds or 60
        return idle(a)
    if a.what == "latency":
        a.seconds = a.seconds or 3600
        return latency(a)
    return screenshots(a)


if __name__ == "__main__":
    sys.exit(main() or 0)
