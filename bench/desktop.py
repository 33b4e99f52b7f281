"""What the benchmarks that drive the real program on an X server of their own share."""
import os, pty, subprocess, tempfile, time, tty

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

def device_on_com1(prefix):
    """A working folder whose settings file points at COM1, and COM1 a pseudo-terminal linked in
    its ports folder (XDG_CONFIG_HOME is work/config): (work, master side, the link)."""
    work = tempfile.mkdtemp(prefix=prefix)
    ports = os.path.join(work, "config/Orvanel_Tavelin/ports")
    os.makedirs(ports)
    os.makedirs(os.path.join(work, "work"))
    with open(os.path.join(work, "work/Tavelin.cfg"), "wb") as f:
        f.write(b"2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n")
    master, slave = pty.openpty()
    tty.setraw(slave)
    link = os.path.join(ports, "COM1")
    os.symlink(os.ttyname(slave), link)
    os.close(slave)
    return work, master, link
