#!/usr/bin/env python3
"""Figures of the version check as a player meets it, measured on the window-test launcher
(update server on a free loopback port, see window_figures.py) under Xvfb, each against a peer
in the same rotation of bench_harness (sync and the program read once before each run, medians
with min and max, ratios paired per repetition, the machine's load beside them):

1. launch to first frame with an update server that answers at once (python3's http.server,
   installed version offered, so "Nothing new"), against xlogo started the same way;
2. launch to first frame with the update server unreachable (a loopback port whose listen
   queue is full, so connects go unanswered): the check ends by the client's connect bound,
   one bound per query; the peer is curl making the same two requests with the same bound
   (--connect-timeout);
3. the launcher's peak resident memory (from wait4, bench/measure.c) when the update server
   answers every query with endless data, against the same launcher answered at once; each
   run starts at launch and ends with Escape after the first frame.

    bench/version_check_figures.py [BUILD_DIR] [--runs R] [--figures 1 2 3]
        (default: build, 5 runs, all three figures; needs Xvfb, xdotool, xwd, xlogo, curl, cc;
        figure 2 takes about 40 s a repetition: two connect bounds on each side)

Prints figures only; nothing here passes or fails.
"""
import argparse
import contextlib
import os
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_harness  # noqa: E402
import window_figures as window  # noqa: E402  (an X server a run, first frame, stop)

PORT = window.PORT
CONNECT_BOUND_S = 10  # KELVARIN_CONNECT_TIMEOUT_MS of the default build
VERSION = "5d41402abc4b2a76b9719d911017c592"
QUERIES = ["/kelvarin/update.php?action=md5&type=win_lite", "/kelvarin/update.php?action=text"]


class EndlessHandler(socketserver.BaseRequestHandler):
    """Reads the request, then sends a status line and data until the client goes."""

    def handle(self):
        self.request.recv(65536)
        chunk = b"7" * 65536
        try:
            self.request.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
            while True:
                self.request.sendall(chunk)
        except OSError:
            pass


class EndlessServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def unanswered_port():
    """Listens on the update port with a queue that is full: later connects get no answer."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", PORT))
    listener.listen(0)
    fillers = []
    for _ in range(16):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", PORT))
        fillers.append(filler)
        time.sleep(0.5)
        if filler.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
            try:
                filler.getpeername()
            except OSError:
                return listener, fillers  # still connecting: the queue is full
    sys.exit("could not make a loopback connect go unanswered")


def close_all(sockets):
    for s in sockets:
        s.close()


@contextlib.contextmanager
def answering_server(site):
    """python3's http.server on PORT, answering the queries from site/."""
    server = subprocess.Popen(["python3", "-m", "http.server", str(PORT), "--bind", "127.0.0.1", "--directory", site],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window.wait_for_port()
        yield
    finally:
        window.stop(server)


@contextlib.contextmanager
def endless_server():
    server = EndlessServer(("127.0.0.1", PORT), EndlessHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield
    finally:
        server.shutdown()
        server.server_close()


@contextlib.contextmanager
def unreachable_server():
    listener, fillers = unanswered_port()
    try:
        yield
    finally:
        close_all(fillers + [listener])


def first_frame_run(argv, title, env, server=contextlib.nullcontext):
    """A run on an X server of its own: seconds from launch to the first frame, the server up
    meanwhile."""
    def run():
        with server(), window.own_display(env) as (run_env, _):
            seconds, process, _ = window.first_frame(argv, title, run_env)
            window.stop(process)
        return {"seconds": seconds}
    return run


def curl_run(server):
    """A run: curl asking both queries with the launcher's connect bound."""
    def run():
        with server():
            start = time.perf_counter()
            for query in QUERIES:
                subprocess.run(["curl", "-s", "-o", "/dev/null", "--connect-timeout", str(CONNECT_BOUND_S),
                                "http://127.0.0.1:%d%s" % (PORT, query)])
            return {"seconds": time.perf_counter() - start}
    return run


def peak_memory_run(launcher, env, scratch, server):
    """A run: the launcher under bench/measure.c from launch to its first frame, ended with
    Escape; its peak resident memory and the run's seconds."""
    def run():
        result_file = os.path.join(scratch, "measured")
        with server(), window.own_display(env) as (run_env, _):
            _, timer, window_id = window.first_frame([launcher], "Kelvarin Launcher", run_env,
                                                     (bench_harness.measure_program(), result_file))
            window.tool(run_env, "xdotool", "key", "--window", window_id, "Escape")
            try:
                status = timer.wait(timeout=30)
            except subprocess.TimeoutExpired:
                focus = window.tool(run_env, "xdotool", "getwindowfocus").decode().strip()
                window.stop(timer)
                sys.exit("the launcher did not end on Escape (window %s, focus on %s)" % (window_id, focus))
            if status != 0:
                sys.exit("the launcher did not end cleanly on Escape")
        with open(result_file) as f:
            wall, _, max_rss_kib = f.read().split()
        return {"seconds": float(wall), "max_rss_kib": int(max_rss_kib)}
    return run


SECONDS = bench_harness.Measure("seconds", "seconds", 1, "%.3f", "s")
FIRST_FRAME = bench_harness.Measure("seconds", "first frame", 1000, "%.0f", "ms")
PEAK_RSS = bench_harness.Measure("max_rss_kib", "peak RSS", 1, "%.0f", "KiB")


def figure(number, commands, runs, title, measures, baseline, ratios):
    results = bench_harness.run_benchmark(commands, runs=runs, title="%d. %s" % (number, title))
    bench_harness.print_measures(results, measures, baseline=baseline, ratios=ratios)
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--figures", type=int, nargs="+", choices=[1, 2, 3], default=[1, 2, 3])
    args = parser.parse_args()
    launcher = window.window_test_launcher(args.build)
    xlogo = shutil.which("xlogo") or "xlogo"

    scratch = tempfile.mkdtemp(prefix="kelvarin-bench-")
    for folder in ("home/Kelvarin", "site/kelvarin", "tmp"):
        os.makedirs(os.path.join(scratch, folder))
    for path in ("home/Kelvarin/version.md5", "site/kelvarin/update.php"):
        with open(os.path.join(scratch, path), "w") as f:
            f.write(VERSION)
    env = window.launcher_environment("", os.path.join(scratch, "home"), os.path.join(scratch, "tmp"))
    answering = lambda: answering_server(os.path.join(scratch, "site"))  # noqa: E731
    command = bench_harness.Command
    try:
        if 1 in args.figures:
            figure(1, [command("launcher", run=first_frame_run([launcher], "Kelvarin Launcher", env, answering),
                               inputs=[launcher]),
                       command("xlogo", run=first_frame_run([xlogo], "xlogo", env), inputs=[xlogo])],
                   args.runs, "first frame, server answering at once", [FIRST_FRAME], "xlogo", ["seconds"])
        if 2 in args.figures:
            figure(2, [command("launcher",
                               run=first_frame_run([launcher], "Kelvarin Launcher", env, unreachable_server),
                               inputs=[launcher]),
                       command("curl", run=curl_run(unreachable_server))],
                   args.runs, "first frame, server unreachable (version.md5 present: 2 queries, %d s bound each)"
                   % CONNECT_BOUND_S, [SECONDS], "curl", ["seconds"])
        if 3 in args.figures:
            figure(3, [command("answered at once", run=peak_memory_run(launcher, env, scratch, answering),
                               inputs=[launcher]),
                       command("endless answers", run=peak_memory_run(launcher, env, scratch, endless_server),
                               inputs=[launcher])],
                   args.runs, "the launcher's peak memory, launch to first frame, ended with Escape",
                   [PEAK_RSS, SECONDS], "answered at once", ["max_rss_kib"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
