#!/usr/bin/env python3
"""Figures of the version check as a player meets it, measured on the window-test launcher
(update server on a free loopback port, see window_figures.py) under Xvfb, each against a peer
measured in the same run:

1. launch to first frame with an update server that answers at once (python3's http.server,
   installed version offered, so "Nothing new"), against xlogo started the same way;
2. launch to first frame with the update server unreachable (a loopback port whose listen
   queue is full, so connects go unanswered): the check ends by the client's connect bound,
   one bound per query; the peer is curl making the same two requests with the same bound
   (--connect-timeout);
3. the launcher's peak resident memory (GNU time) when the update server answers every query
   with endless data, against the same launcher answered at once.

    bench/version_check_figures.py [BUILD_DIR]   (default: build; needs Xvfb, xdotool, xwd, curl, time)

Prints figures only; nothing here passes or fails.
"""
import os
import shutil
import socket
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_figures as window  # noqa: E402  (Xvfb, first frame, stop, child_of)

PORT = window.PORT
RUNS = 3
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


def launcher_until_first_frame(launcher, env, wrap=()):
    seconds, process, window_id = window.first_frame([launcher], "Kelvarin Launcher", env, wrap)
    return seconds, process, window_id


def measure_answered(launcher, env, scratch):
    server = subprocess.Popen(["python3", "-m", "http.server", str(PORT), "--bind", "127.0.0.1",
                               "--directory", os.path.join(scratch, "site")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window.wait_for_port()
        ours, peer = [], []
        for _ in range(RUNS):
            seconds, process, _ = launcher_until_first_frame(launcher, env)
            ours.append(seconds)
            window.stop(process)
            seconds, process, _ = window.first_frame(["xlogo"], "xlogo", env)
            peer.append(seconds)
            window.stop(process)
        ours_ms, peer_ms = statistics.median(ours) * 1000, statistics.median(peer) * 1000
        print("1. first frame, server answering at once, median of %d: launcher %.0f ms, "
              "xlogo %.0f ms, ratio %.2f" % (RUNS, ours_ms, peer_ms, ours_ms / peer_ms))
        return peak_memory(launcher, env, scratch)
    finally:
        window.stop(server)


def measure_unreachable(launcher, env):
    listener, fillers = unanswered_port()
    try:
        seconds, process, _ = launcher_until_first_frame(launcher, env)
        window.stop(process)
        start = time.perf_counter()
        for query in QUERIES:
            subprocess.run(["curl", "-s", "-o", "/dev/null", "--connect-timeout", str(CONNECT_BOUND_S),
                            "http://127.0.0.1:%d%s" % (PORT, query)])
        curl = time.perf_counter() - start
        print("2. first frame, server unreachable (version.md5 present: 2 queries, %d s bound each): "
              "launcher %.1f s, curl with the same bound %.1f s, ratio %.2f" % (CONNECT_BOUND_S, seconds, curl,
                                                                                 seconds / curl))
    finally:
        close_all(fillers + [listener])


def peak_memory(launcher, env, scratch):
    """Starts the launcher under GNU time, waits for its first frame, ends it with Escape and
    returns its maximum resident set size in KiB."""
    report = os.path.join(scratch, "time.txt")
    _, timer, window_id = launcher_until_first_frame(launcher, env, ("/usr/bin/time", "-v", "-o", report))
    window.tool(env, "xdotool", "key", "--window", window_id, "Escape")
    timer.wait()
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.split(":")[1])
    return 0


def measure_endless(launcher, env, scratch, answered_kib):
    server = EndlessServer(("127.0.0.1", PORT), EndlessHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        start = time.perf_counter()
        endless_kib = peak_memory(launcher, env, scratch)
        seconds = time.perf_counter() - start
        print("3. peak memory with endless answers to both queries: %d KiB (run %.1f s), "
              "answered at once: %d KiB, ratio %.2f" % (endless_kib, seconds, answered_kib,
                                                        endless_kib / answered_kib))
    finally:
        server.shutdown()
        server.server_close()


def main():
    launcher = window.window_test_launcher()

    scratch = tempfile.mkdtemp(prefix="kelvarin-bench-")
    for folder in ("home/Kelvarin", "site/kelvarin", "tmp"):
        os.makedirs(os.path.join(scratch, folder))
    for path in ("home/Kelvarin/version.md5", "site/kelvarin/update.php"):
        with open(os.path.join(scratch, path), "w") as f:
            f.write(VERSION)
    xvfb, display = window.start_xvfb()
    env = window.launcher_environment(display, os.path.join(scratch, "home"), os.path.join(scratch, "tmp"))
    try:
        answered_kib = measure_answered(launcher, env, scratch)
        measure_unreachable(launcher, env)
        measure_endless(launcher, env, scratch, answered_kib)
    finally:
        window.stop(xvfb)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
