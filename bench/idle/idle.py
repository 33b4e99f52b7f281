#!/usr/bin/env python3
"""Processor time of the program and the recorder while their serial port is idle or lost.

Plays the device end of COM1 on a pseudo-terminal that sends nothing, and runs, one after the
other, the program (on an X server of its own, the monitor window shown) and the recorder on it:
  idle   the port open, no byte arriving;
  lost   the device hung up and its link dangling, so the port waits to be opened again.
In each state the process's user and system time are read from /proc over --seconds.

  bench/idle/idle.py PROGRAM RECORDER [--seconds 60]
"""
import argparse, os, shutil, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import device_on_com1, wait_window, xdotool  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS

def share(pid, seconds):
    start, begun = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - start) / (time.monotonic() - begun)

def measure(kind, command, seconds):
    work, master, link = device_on_com1("idle-")
    env = {**os.environ, "XDG_CONFIG_HOME": os.path.join(work, "config")}
    env.pop("QT_QPA_PLATFORM", None)
    xvfb = None
    if kind == "program":
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        env["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
    process = subprocess.Popen(command, cwd=os.path.join(work, "work"), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if kind == "program":
            bar = wait_window(env["DISPLAY"], "   Orvanel Tavelin Toolbar")
            xdotool(env["DISPLAY"], "mousemove", "--window", bar, "124", "28", "click", "1")  # Monitor
            if not bar or not wait_window(env["DISPLAY"], "Orvanel Monitor"):
                raise RuntimeError("the monitor window did not show")
        time.sleep(3)
        idle = share(process.pid, seconds)
        os.close(master)  # unplugged
        master = -1
        os.unlink(link)
        os.symlink(os.path.join(work, "no-such-adapter"), link)
        time.sleep(3)
        lost = share(process.pid, seconds)
        if process.poll() is not None:
            raise RuntimeError(f"the {kind} ended")
        return idle, lost
    finally:
        process.kill()
        process.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if master >= 0:
            os.close(master)
        shutil.rmtree(work, ignore_errors=True)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("recorder")
    parser.add_argument("--seconds", type=float, default=60)
    a = parser.parse_args()
    print(f"{'':9} {'idle % of a core':>17} {'lost % of a core':>17}   (over {a.seconds:g} s each)")
    program, recorder = os.path.abspath(a.program), os.path.abspath(a.recorder)
    for kind, command in (("program", [program]), ("recorder", [recorder, "--port", "COM1"])):
        idle, lost = measure(kind, command, a.seconds)
        print(f"{kind:9} {idle:17.3f} {lost:17.3f}", flush=True)

if __name__ == "__main__":
    main()
