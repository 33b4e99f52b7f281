#!/usr/bin/env python3
"""A recorder's endpoint flooded past its connection limit, as Prometheus scrapes it.

Runs the recorder (no device: the endpoint answers whatever the port does) and Debian's
Prometheus scraping it every second with a one-second timeout, then three phases of SECONDS each:
  before  nothing else;
  flood   COUNT connections held by another process, each reopened as soon as the endpoint
          drops it (bench/recorder/flooder.c): idle ones that send nothing, ones that ask for the
          metrics and never read the answer (--kind unread), or ones that send 8,000 bytes of
          headers and never end them (--kind headers);
  after   the flooder gone.
For each phase it prints the scrapes Prometheus made and how many it got an answer to, the
longest scrape, the recorder's processor time, its resident memory at the end (and, in the
flood, the largest), and the memory of its cgroup where this machine lets it make one (what a
MemoryMax= in its unit is held against: resident memory, kernel memory and socket buffers), and
the system's TCP buffers, both ends of every connection together.

  bench/recorder/flood.py RECORDER FLOODER [--count 6000] [--seconds 30] [--kind idle|unread|headers]
"""
import argparse, json, os, shutil, socket, subprocess, sys, tempfile, time, urllib.parse, urllib.request

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGESIZE")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_mb(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def tcp_buffers_mb():
    """The system's TCP buffer memory (both ends of every connection on the machine)."""
    with open("/proc/net/sockstat") as f:
        for line in f:
            if line.startswith("TCP:"):
                fields = line.split()
                return int(fields[fields.index("mem") + 1]) * PAGE / 2**20
    return 0.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cgroup:
    """A cgroup (v1 memory controller) for the recorder to start in, where root may make one."""

    def __init__(self):
        self.path = None
        base = "/sys/fs/cgroup/memory"
        if os.geteuid() != 0 or not os.path.isdir(base):
            return
        path = os.path.join(base, f"orvanel-flood-{os.getpid()}")
        try:
            os.mkdir(path)
            self.path = path
        except OSError:
            pass

    def command(self, command):
        """The command, started inside the cgroup, so that all its memory is charged there."""
        if not self.path:
            return command
        procs = os.path.join(self.path, "cgroup.procs")
        return ["/bin/sh", "-c", f'echo $$ >"{procs}" && exec "$0" "$@"'] + command

    def read(self, name):
        try:
            with open(os.path.join(self.path, name)) as f:
                return int(f.read()) / 2**20
        except (OSError, TypeError, ValueError):
            return None

    def now_and_peak(self):
        """Memory and the largest since the last call, with socket buffers (which v1 counts apart)."""
        if not self.path:
            return None, None
        parts = [("memory.usage_in_bytes", "memory.max_usage_in_bytes"),
                 ("memory.kmem.tcp.usage_in_bytes", "memory.kmem.tcp.max_usage_in_bytes")]
        now = peak = 0
        for current, largest in parts:
            now += self.read(current) or 0
            peak += self.read(largest) or 0
            try:
                with open(os.path.join(self.path, largest), "w") as f:
                    f.write("0")
            except OSError:
                pass
        return now, peak

    def remove(self):
        if not self.path:
            return
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)


def query(port, expression):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    with urllib.request.urlopen(url, timeout=10) as r:
        result = json.load(r)["data"]["result"]
    return float(result[0]["value"][1]) if result else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("recorder")
    parser.add_argument("flooder")
    parser.add_argument("--count", type=int, default=6000)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--kind", choices=["idle", "unread", "headers"], default="idle")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="orvanel-flood-")
    children = []
    cgroup = None
    try:
        err = open(os.path.join(work, "recorder.err"), "w+")
        cgroup = Cgroup()
        recorder = subprocess.Popen(cgroup.command([args.recorder, "--port", os.path.join(work, "no-device"),
                                                    "--name", "flood", "--metrics", "127.0.0.1:0"]), stderr=err)
        children.append(recorder)
        endpoint = None
        for _ in range(200):
            err.seek(0)
            for line in err:
                if line.rstrip().endswith("/metrics"):
                    endpoint = int(line.rsplit(":", 1)[1].split("/")[0])
            if endpoint:
                break
            time.sleep(0.05)
        if not endpoint:
            sys.exit("the recorder did not say where its metrics are")

        web = free_port()
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: orvanel\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{endpoint}']\n")
        prometheus = subprocess.Popen(["prometheus", f"--config.file={work}/prometheus.yml",
                                       f"--storage.tsdb.path={work}/data", f"--web.listen-address=127.0.0.1:{web}"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(prometheus)
        for _ in range(600):
            try:
                if query(web, "up") is not None:
                    break
            except OSError:
                pass
            time.sleep(0.1)
        else:
            sys.exit("Prometheus did not start scraping")

        kind = args.kind
        print(f"recorder {args.recorder}; flood: {args.count} {kind} connections reopened as they are dropped;"
              f" {args.seconds} s a phase; Prometheus scrapes every 1 s with a 1 s timeout")
        print(f"{'phase':8} {'scrapes':>8} {'answered':>9} {'longest_s':>10} {'cpu_s':>7} {'cpu_%':>6}"
              f" {'rss_MB':>7} {'rss_peak_MB':>12} {'cgroup_MB':>10} {'cgroup_peak_MB':>15} {'tcp_peak_MB':>12}")
        for phase in ("before", "flood", "after"):
            flooder = None
            if phase == "flood":
                flooder = subprocess.Popen([args.flooder, str(endpoint), str(args.count), str(args.seconds), kind],
                                           stdout=subprocess.PIPE, text=True)
                children.append(flooder)
                flooder.stdout.readline()
            start, begun = cpu_seconds(recorder.pid), time.monotonic()
            peak = tcp = 0.0
            while time.monotonic() - begun < args.seconds:
                peak = max(peak, rss_mb(recorder.pid))
                tcp = max(tcp, tcp_buffers_mb())
                time.sleep(0.2)
            cpu = cpu_seconds(recorder.pid) - start
            elapsed = time.monotonic() - begun
            if flooder:
                said = flooder.communicate()[0].strip()
            time.sleep(1.5)  # the last scrape of the phase is in
            span = f"{int(elapsed)}s"
            scrapes = query(web, f"count_over_time(up[{span}])") or 0
            answered = query(web, f"sum_over_time(up[{span}])") or 0
            longest = query(web, f"max_over_time(scrape_duration_seconds[{span}])") or 0
            memory, memory_peak = cgroup.now_and_peak() if cgroup else (None, None)
            shown = lambda v: f"{v:.1f}" if v is not None else "-"
            print(f"{phase:8} {scrapes:8.0f} {answered:9.0f} {longest:10.3f} {cpu:7.2f} {100 * cpu / elapsed:6.1f}"
                  f" {rss_mb(recorder.pid):7.1f} {peak:12.1f} {shown(memory):>10} {shown(memory_peak):>15} {tcp:12.1f}")
            if flooder:
                print(f"         flooder: {said}")
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
        if cgroup:
            cgroup.remove()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
