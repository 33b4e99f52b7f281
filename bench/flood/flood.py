#!/usr/bin/env python3
"""Memory of the real program under a flood on its serial port.

Starts an X server of its own (Xvfb), plays the device end of COM1 on a pseudo-terminal, starts the
program and brings it into one of two states in which nothing reads the port:
  closed   the port opened through Config and the monitor window not shown;
  box      the monitor shown and an error box up (a status line with a bad hex digit).
Then the pseudo-terminal is written as fast as it takes bytes (random bytes, or line feeds), and
the program's resident memory is sampled every few seconds.

  bench/flood/flood.py PROGRAM [--seconds 60] [--limit-mb 1500]

The run of a state ends early when the program passes --limit-mb, so that a program without a
bound does not take the machine's memory.
"""
import argparse, os, shutil, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import device_on_com1, wait_window, xdotool  # noqa: E402

def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

def run(program, state, payload, seconds, limit_mb):
    work, master, _ = device_on_com1("flood-")
    os.set_blocking(master, False)

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = {**os.environ, "DISPLAY": display, "XDG_CONFIG_HOME": os.path.join(work, "config")}
    env.pop("QT_QPA_PLATFORM", None)
    app = subprocess.Popen([program], cwd=os.path.join(work, "work"), env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = []
    try:
        bar = wait_window(display, "   Orvanel Tavelin Toolbar")
        if state == "closed":
            xdotool(display, "mousemove", "--window", bar, "44", "28", "click", "1")  # Config
            select = wait_window(display, "COM Port Select")
            xdotool(display, "mousemove", "--window", select, "209", "76", "click", "1")  # Submit
        else:
            xdotool(display, "mousemove", "--window", bar, "124", "28", "click", "1")  # Monitor
            wait_window(display, "Orvanel Monitor")
            time.sleep(1.5)
            os.write(master, b"L .  1G40 . . 6800 0001 0000 0002 00\r\n")
            if not wait_window(display, "Orvanel_Tavelin"):
                raise RuntimeError("no error box")
        time.sleep(1)
        chunk = os.urandom(65536) if payload == "random" else b"\n" * 65536
        start = time.time()
        next_sample = start
        sent = 0
        while time.time() - start < seconds and app.poll() is None:
            try:
                sent += os.write(master, chunk)
            except BlockingIOError:
                time.sleep(0.001)
            if time.time() >= next_sample:
                mb = rss_mb(app.pid)
                rows.append((time.time() - start, mb, sent))
                next_sample += 5
                if mb > limit_mb:
                    break
        rows.append((time.time() - start, rss_mb(app.pid) if app.poll() is None else 0.0, sent))
    finally:
        app.kill()
        app.wait()
        xvfb.terminate()
        xvfb.wait()
        os.close(master)
        shutil.rmtree(work, ignore_errors=True)
    return rows

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--limit-mb", type=float, default=1500)
    a = parser.parse_args()
    print(f"{'state':8} {'payload':8} {'start MB':>9} {'end MB':>9} {'peak MB':>9} {'seconds':>8} {'kB sent':>10}")
    for state in ("closed", "box"):
        for payload in ("random", "newlines"):
            rows = run(a.program, state, payload, a.seconds, a.limit_mb)
            peak = max(r[1] for r in rows)
            print(f"{state:8} {payload:8} {rows[0][1]:9.1f} {rows[-1][1]:9.1f} {peak:9.1f} "
                  f"{rows[-1][0]:8.1f} {rows[-1][2] / 1e3:10.0f}", flush=True)

if __name__ == "__main__":
    main()
