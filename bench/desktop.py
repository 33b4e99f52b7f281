"""What the benchmarks that drive the real program on an X server of their own share."""
import os, subprocess, time

def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True).stdout.split()

def wait_window(display, title, seconds=15):
    """The id of the visible window with that title once it is there, or None."""
    end = time.time() + seconds
    while time.time() < end:
        found = xdotool(display, "search", "--onlyvisible", "--name", f"^{title}$")
        if found:
            time.sleep(0.3)
            return found[0]
        time.sleep(0.1)
    return None
