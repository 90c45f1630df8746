#!/usr/bin/env python3
"""Window figures of the launcher under Xvfb, measured with public tools, against peers in the
same run:

1. launch to first frame: from starting the program to the first screenshot (xwd) of its
   window that is not all black;
2. idle CPU: user + system time of the program and of its X server (read from /proc) over
   IDLE_SECONDS, starting SETTLE_SECONDS after the first frame, with nothing happening on the
   display, as a percentage of one core.

The tools: the window-test launcher of BUILD_DIR ("launcher"); an earlier build of it if one
is named ("earlier", say the main branch's tests/kelvarin-launcher-e2e); a bare SFML window of
the launcher's size and OpenGL settings (bench/bare_window.cpp, "bare-sfml"); and xlogo
(x11-apps). Every run has an Xvfb of its own, so that the X server's time is that tool's. The
tools take turns in an order that rotates with each repetition; before each run the page cache
is flushed with sync and the program file read once. Medians with min and max, ratios paired
per repetition, the machine's load beside them.

The launchers ask python3's http.server on a free loopback port (handed over in
KELVARIN_TEST_UPDATE_PORT), which answers with the installed version, so they show
"Nothing new" as on a normal start. A port already set in KELVARIN_TEST_UPDATE_PORT is used
instead, say 47180 for a window-test launcher built with that port fixed.

    bench/window_figures.py [BUILD_DIR [EARLIER_LAUNCHER]]   (default build; needs Xvfb,
                                                               xdotool, xwd, xlogo;
                                                               ninja kelvarin_bench_programs)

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

RUNS = int(os.environ.get("KELVARIN_BENCH_RUNS", "5"))
IDLE_SECONDS = float(os.environ.get("KELVARIN_BENCH_IDLE_SECONDS", "10"))
SETTLE_SECONDS = 1.0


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


def wait_for_port():
    deadline = time.time() + 30
    while time.time() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", PORT)) == 0:
                return
        time.sleep(0.05)
    sys.exit("http.server did not come up on port %d" % PORT)


def warm(path):
    """sync, then the program read once, so that every run meets a warmed page cache."""
    subprocess.run(["sync"])
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def one_run(argv, title, env):
    """(seconds to the first frame, program's and X server's share of a core while idle)."""
    xvfb, display = start_xvfb()
    run_env = dict(env, DISPLAY=display)
    try:
        warm(shutil.which(argv[0]) or argv[0])
        seconds, process, _ = first_frame(argv, title, run_env)
        try:
            time.sleep(SETTLE_SECONDS)
            program, server = cpu_seconds(process.pid), cpu_seconds(xvfb.pid)
            time.sleep(IDLE_SECONDS)
            program = cpu_seconds(process.pid) - program
            server = cpu_seconds(xvfb.pid) - server
        finally:
            stop(process)
    finally:
        stop(xvfb)
    return seconds, program / IDLE_SECONDS, server / IDLE_SECONDS


def load():
    return "load %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def spread(values, scale=1.0, form="%.0f"):
    values = [v * scale for v in values]
    return (form + " (" + form + " to " + form + ")") % (statistics.median(values), min(values), max(values))


def tools_to_measure():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    tools = [("launcher", [os.path.join(build, "tests", "kelvarin-launcher-e2e")], "Kelvarin Launcher")]
    if len(sys.argv) > 2:
        tools.append(("earlier", [os.path.abspath(sys.argv[2])], "Kelvarin Launcher"))
    tools.append(("bare-sfml", [os.path.join(build, "bench", "kelvarin-bench-bare-window")], "Bare SFML Window"))
    tools.append(("xlogo", ["xlogo"], "xlogo"))
    for _, argv, _ in tools:
        if not shutil.which(argv[0]) and not os.path.exists(argv[0]):
            sys.exit("%s is missing (ninja kelvarin-launcher-e2e kelvarin_bench_programs)" % argv[0])
    return tools


def measure(tools, env):
    results = {name: [] for name, _, _ in tools}
    for repetition in range(RUNS):
        turn = repetition % len(tools)
        for name, argv, title in tools[turn:] + tools[:turn]:
            results[name].append(one_run(argv, title, env))
    return results


def report(tools, results):
    print("window figures, %d runs each, idle over %.0f s; %s" % (RUNS, IDLE_SECONDS, load()))
    print("%-10s %-26s %-22s %-22s %-22s" % ("tool", "first frame ms", "idle program %core",
                                             "idle X server %core", "idle both %core"))
    for name, _, _ in tools:
        runs = results[name]
        print("%-10s %-26s %-22s %-22s %-22s" % (
            name, spread([r[0] for r in runs], 1000), spread([r[1] for r in runs], 100, "%.2f"),
            spread([r[2] for r in runs], 100, "%.2f"), spread([r[1] + r[2] for r in runs], 100, "%.2f")))
    bare = [r[0] for r in results["bare-sfml"]]
    for name in ("launcher", "earlier"):
        if name in results:
            ratios = [r[0] / b for r, b in zip(results[name], bare)]
            print("first frame %s / bare-sfml, paired per repetition: %s (goal: at most 1.20)"
                  % (name, spread(ratios, 1, "%.2f")))


def main():
    tools = tools_to_measure()
    scratch = tempfile.mkdtemp(prefix="kelvarin-bench-")
    version = "5d41402abc4b2a76b9719d911017c592"
    os.makedirs(os.path.join(scratch, "home", "Kelvarin"))
    os.makedirs(os.path.join(scratch, "site", "kelvarin"))
    os.makedirs(os.path.join(scratch, "tmp"))
    for path in ("home/Kelvarin/version.md5", "site/kelvarin/update.php"):
        with open(os.path.join(scratch, path), "w") as f:
            f.write(version)

    server = subprocess.Popen(["python3", "-m", "http.server", str(PORT), "--bind", "127.0.0.1",
                               "--directory", os.path.join(scratch, "site")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = launcher_environment("", os.path.join(scratch, "home"), os.path.join(scratch, "tmp"))
    try:
        wait_for_port()
        results = measure(tools, env)
        report(tools, results)
        print("after the runs: " + load())
    finally:
        stop(server)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
