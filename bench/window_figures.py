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
runs are bench_harness's: the tools take turns in an order that rotates with each repetition,
sync and the program file read once before each run, medians with min and max, ratios paired
per repetition against bare-sfml, the machine's load beside them.

The launchers ask python3's http.server on a free loopback port (handed over in
KELVARIN_TEST_UPDATE_PORT), which answers with the installed version, so they show
"Nothing new" as on a normal start. A port already set in KELVARIN_TEST_UPDATE_PORT is used
instead, say 47180 for a window-test launcher built with that port fixed.

    bench/window_figures.py [BUILD_DIR [EARLIER_LAUNCHER]] [--runs R] [--idle-seconds S]
        (default: build, 5 runs, 10 s idle, or KELVARIN_BENCH_RUNS and
        KELVARIN_BENCH_IDLE_SECONDS; needs Xvfb, xdotool, xwd, xlogo, cc;
        ninja kelvarin-launcher-e2e kelvarin_bench_programs)

Prints figures only; nothing here passes or fails.
"""
import argparse
import contextlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_harness  # noqa: E402
import loopback  # noqa: E402

RUNS = int(os.environ.get("KELVARIN_BENCH_RUNS", str(bench_harness.MIN_RUNS)))
IDLE_SECONDS = float(os.environ.get("KELVARIN_BENCH_IDLE_SECONDS", "10"))
SETTLE_SECONDS = 1.0


def update_port():
    """The window-test launcher's update port: the one in the environment, else a free one."""
    chosen = os.environ.get("KELVARIN_TEST_UPDATE_PORT")
    return int(chosen) if chosen else loopback.free_port()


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


@contextlib.contextmanager
def own_display(env):
    """An Xvfb of its own for one run: yields env with its DISPLAY; stops it afterwards, so no
    window, focus or X server time carries over from one run to the next."""
    xvfb, display = start_xvfb()
    try:
        yield dict(env, DISPLAY=display), xvfb
    finally:
        stop(xvfb)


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
    if not loopback.wait_for_port(PORT):
        sys.exit("http.server did not come up on port %d" % PORT)


def window_test_launcher(build=None):
    """BUILD_DIR's window-test launcher (default: the first argument, else build)."""
    build = os.path.abspath(build or (sys.argv[1] if len(sys.argv) > 1 else "build"))
    launcher = os.path.join(build, "tests", "kelvarin-launcher-e2e")
    if not os.path.exists(launcher):
        sys.exit("%s is missing (ninja kelvarin-launcher-e2e)" % launcher)
    return launcher


def first_present(path, started_ns):
    """Seconds from started_ns to the first frame the preloaded counter saw handed over, or
    None for a program that presents through no glXSwapBuffers (xlogo)."""
    try:
        with open(path, "rb") as f:
            presented_ns = struct.unpack("=Q", f.read(8))[0]
    except (OSError, struct.error):
        return None
    return (presented_ns - started_ns) / 1e9


@contextlib.contextmanager
def shader_cache(env, cold):
    """env with Mesa's shader cache: the shared one in env, or with cold an empty one of this
    run's own, as on a player's very first start."""
    if not cold:
        yield env
        return
    folder = tempfile.mkdtemp(prefix="kelvarin-cold-cache-")
    try:
        yield dict(env, XDG_CACHE_HOME=folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def frame_counter(build):
    """The counter preloaded into every tool: the instant a GL program hands over its first frame."""
    return os.path.join(build, "bench", "libkelvarin-frame-counter.so")


def one_run(argv, title, env, idle_seconds, cold=False):
    """Measures of one run: seconds to the first frame seen on the screen and to the first frame
    handed over (GL programs); the program's and its X server's share of a core while idle."""
    scratch = tempfile.mkdtemp(prefix="kelvarin-frame-")
    stamp = os.path.join(scratch, "first-frame")
    counted = dict(env, KELVARIN_FIRST_FRAME_FILE=stamp)
    try:
        with shader_cache(counted, cold) as cache_env, own_display(cache_env) as (run_env, xvfb):
            started_ns = time.monotonic_ns()
            seconds, process, _ = first_frame(argv, title, run_env)
            try:
                presented = first_present(stamp, started_ns)
                time.sleep(SETTLE_SECONDS)
                program, server = cpu_seconds(process.pid), cpu_seconds(xvfb.pid)
                time.sleep(idle_seconds)
                program = (cpu_seconds(process.pid) - program) / idle_seconds if idle_seconds else 0.0
                server = (cpu_seconds(xvfb.pid) - server) / idle_seconds if idle_seconds else 0.0
            finally:
                stop(process)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    measures = {"first_frame": seconds, "idle_program": program, "idle_server": server,
                "idle_both": program + server}
    if presented is not None:
        measures["first_present"] = presented
    return measures


def tools_to_measure(build, earlier):
    tools = [("launcher", [os.path.join(build, "tests", "kelvarin-launcher-e2e")], "Kelvarin Launcher")]
    if earlier:
        tools.append(("earlier", [os.path.abspath(earlier)], "Kelvarin Launcher"))
    tools.append(("bare-sfml", [os.path.join(build, "bench", "kelvarin-bench-bare-window")], "Bare SFML Window"))
    tools.append(("xlogo", [shutil.which("xlogo") or "xlogo"], "xlogo"))
    for _, argv, _ in tools + [(None, [frame_counter(build)], None)]:
        if not os.path.exists(argv[0]):
            sys.exit("%s is missing (ninja kelvarin-launcher-e2e kelvarin_bench_programs)" % argv[0])
    return tools


def warm_shader_cache(tools, env):
    """One untimed start of each tool, so that every measured run meets Mesa's shader cache as
    every start after a player's first does."""
    for _, argv, title in tools:
        one_run(argv, title, env, 0)


def measure(tools, env, runs, idle_seconds, cold):
    if not cold:
        warm_shader_cache(tools, env)
    commands = [bench_harness.Command(name, run=lambda a=argv, t=title: one_run(a, t, env, idle_seconds, cold),
                                      inputs=[argv[0]]) for name, argv, title in tools]
    cache = "an empty shader cache in every run" if cold else "a warm shader cache"
    return bench_harness.run_benchmark(
        commands, runs=runs,
        title="window figures under Xvfb, %s: first frame, then idle over %g s" % (cache, idle_seconds))


def report(results):
    measure = bench_harness.Measure
    bench_harness.print_measures(results, [
        measure("first_frame", "first frame seen", 1000, "%.0f", "ms"),
        measure("first_present", "first frame handed over", 1000, "%.0f", "ms"),
        measure("idle_program", "idle program", 100, "%.2f", "%core"),
        measure("idle_server", "X server", 100, "%.2f", "%core"),
        measure("idle_both", "both", 100, "%.2f", "%core")],
        baseline="bare-sfml", ratios=["first_frame", "first_present"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("earlier", nargs="?", help="an earlier build's window-test launcher")
    parser.add_argument("--runs", type=int, default=RUNS)
    parser.add_argument("--idle-seconds", type=float, default=IDLE_SECONDS)
    parser.add_argument("--cold-cache", action="store_true",
                        help="every run starts with an empty Mesa shader cache, as a first start does")
    args = parser.parse_args()
    tools = tools_to_measure(os.path.abspath(args.build), args.earlier)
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
    env = launcher_environment("", os.path.join(scratch, "home"), os.path.join(scratch, "tmp"),
                               LD_PRELOAD=frame_counter(os.path.abspath(args.build)))
    try:
        wait_for_port()
        report(measure(tools, env, args.runs, args.idle_seconds, args.cold_cache))
    finally:
        stop(server)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
