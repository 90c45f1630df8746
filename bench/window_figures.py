#!/usr/bin/env python3
"""Window figures of the launcher under Xvfb, measured with public tools:

1. launch to first frame: from starting the program to the first screenshot (xwd) of its
   window that is not all black, median of several runs, against xlogo (x11-apps) as the
   peer measured the same way in the same run;
2. CPU time of the idle frame loop over 10 s: the launcher runs under GNU time (/usr/bin/time
   -v); its user + system time is read from /proc/PID/stat when the first frame shows and
   10 s later, then Escape ends it and GNU time's own totals are printed too.

The launcher is the window-test build, its update server python3's http.server on a free
loopback port (handed over in KELVARIN_TEST_UPDATE_PORT) answering with the installed version,
so it shows "Nothing new" as on a normal start. A port already set in KELVARIN_TEST_UPDATE_PORT
is used instead, say 47180 for a window-test launcher built with that port fixed.

    bench/window_figures.py [BUILD_DIR]        (default: build; needs Xvfb, xdotool, xwd, time)

Prints figures only; nothing here passes or fails.
"""
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

RUNS = 5
IDLE_SECONDS = 10


def update_port():
    """The window-test launcher's update port: the one in the environment, else a free one."""
    chosen = os.environ.get("KELVARIN_TEST_UPDATE_PORT")
    if chosen:
        return int(chosen)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PORT = update_port()


def launcher_environment(display, data_home, temp, **more):
    """The environment of a window-test launcher on the display, asking the server at PORT."""
    return dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", XDG_DATA_HOME=data_home,
                TMPDIR=temp, XDG_CACHE_HOME=temp, KELVARIN_TEST_UPDATE_PORT=str(PORT), **more)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def tool(env, *argv):
    return subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def drawn(xwd_bytes):
    """True when the dump's pixels hold anything but black."""
    if len(xwd_bytes) < 100:
        return False
    fields = struct.unpack(">25I", xwd_bytes[:100])
    header_size, ncolors = fields[0], fields[19]
    pixels = xwd_bytes[header_size + 12 * ncolors:]
    return pixels.strip(b"\x00") != b""


def first_frame(argv, title, env, wrap=()):
    """Starts argv; returns (seconds to first non-black frame, process, window id)."""
    start = time.perf_counter()
    process = subprocess.Popen(list(wrap) + argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = start + 60
    window = b""
    while not window:
        window = tool(env, "xdotool", "search", "--name", "^%s$" % title).split(b"\n")[0]
        if time.perf_counter() > deadline:
            sys.exit("no window titled %s within 60 s" % title)
    while not drawn(tool(env, "xwd", "-silent", "-id", window.decode())):
        if time.perf_counter() > deadline:
            sys.exit("%s drew nothing within 60 s" % title)
    return time.perf_counter() - start, process, window.decode()


def stop(process):
    process.terminate()
    process.wait()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def child_of(pid):
    deadline = time.time() + 10
    while time.time() < deadline:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
        if children:
            return int(children[0])
    sys.exit("no child under GNU time")


def wait_for_port():
    deadline = time.time() + 30
    while time.time() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", PORT)) == 0:
                return
        time.sleep(0.05)
    sys.exit("http.server did not come up on port %d" % PORT)


def window_test_launcher():
    """The window-test launcher of the build folder named on the command line, once its
    update port is free."""
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    launcher = os.path.join(build, "tests", "kelvarin-launcher-e2e")
    if not os.path.exists(launcher):
        sys.exit("build the launcher first: %s is missing" % launcher)
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", PORT)) == 0:
            sys.exit("port %d is busy" % PORT)
    return launcher


def main():
    launcher = window_test_launcher()

    scratch = tempfile.mkdtemp(prefix="kelvarin-bench-")
    version = "5d41402abc4b2a76b9719d911017c592"
    os.makedirs(os.path.join(scratch, "home", "Kelvarin"))
    os.makedirs(os.path.join(scratch, "site", "kelvarin"))
    os.makedirs(os.path.join(scratch, "tmp"))
    for path in ("home/Kelvarin/version.md5", "site/kelvarin/update.php"):
        with open(os.path.join(scratch, path), "w") as f:
            f.write(version)

    xvfb, display = start_xvfb()
    server = subprocess.Popen(["python3", "-m", "http.server", str(PORT), "--bind", "127.0.0.1",
                               "--directory", os.path.join(scratch, "site")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = launcher_environment(display, os.path.join(scratch, "home"), os.path.join(scratch, "tmp"))
    try:
        wait_for_port()
        measure_launch(launcher, env)
        measure_idle(launcher, env, scratch)
    finally:
        stop(server)
        stop(xvfb)
        shutil.rmtree(scratch, ignore_errors=True)


def measure_launch(launcher, env):
    ours, peer = [], []
    for _ in range(RUNS):
        seconds, process, _ = first_frame([launcher], "Kelvarin Launcher", env)
        ours.append(seconds)
        stop(process)
        seconds, process, _ = first_frame(["xlogo"], "xlogo", env)
        peer.append(seconds)
        stop(process)
    ours_ms, peer_ms = statistics.median(ours) * 1000, statistics.median(peer) * 1000
    print("launch to first frame, median of %d: launcher %.0f ms, xlogo %.0f ms, ratio %.2f"
          % (RUNS, ours_ms, peer_ms, ours_ms / peer_ms))


def measure_idle(launcher, env, scratch):
    report = os.path.join(scratch, "time.txt")
    _, timer, window = first_frame([launcher], "Kelvarin Launcher", env,
                                   wrap=("/usr/bin/time", "-v", "-o", report))
    pid = child_of(timer.pid)
    before = cpu_seconds(pid)
    time.sleep(IDLE_SECONDS)
    idle = cpu_seconds(pid) - before
    tool(env, "xdotool", "key", "--window", window, "Escape")
    timer.wait()
    print("idle frame loop over %d s: %.2f s CPU (user + system), %.1f %% of one core"
          % (IDLE_SECONDS, idle, 100 * idle / IDLE_SECONDS))
    wanted = ("User time", "System time", "Elapsed", "Maximum resident set size", "Exit status")
    with open(report) as f:
        lines = [line.strip() for line in f if line.strip().startswith(wanted)]
    print("GNU time for the whole run (start, first frame, %d s idle, Escape):" % IDLE_SECONDS)
    for line in lines:
        print("  " + line)


if __name__ == "__main__":
    main()
