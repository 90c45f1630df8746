#!/usr/bin/env python3
"""Load on the update server from many launchers at once, on loopback: nginx passing update.php
to PHP-FPM (server/nginx-site.conf) against nginx serving the publisher's static copy
(server/nginx-static-site.conf), both on the same published root and with the same nginx
settings.

Each of CONNECTIONS simulated launchers (wrk connections, bench/load_launcher.lua) sends what a
launcher with an installed, signed game sends on start-up, one request per connection as the
launcher does: the md5, text and release queries, then the first megabyte of the package as a
range request, as a resumed download asks for it. A second mix sends the queries alone. A run is
one wrk run of SECONDS against one server with one mix; the four (server, mix) pairs take turns
in bench_harness's rotating order, both servers up throughout (the one not under load idles),
and each prints the median [min - max] of its runs. Each run is bounded in time.

    bench/load_figures.py [SECONDS] [--runs R]
        (default 10 s, 5 runs; needs wrk, nginx, php-fpm, cc, python3-cryptography)

Prints per (server, mix): requests per second, p50 and p99 latency (wrk measures from the request's first
byte to the answer's last; the connect is not in it), errors (failed connects, reads and
writes, timeouts, and any status of 400 or more), and the CPU time the server's processes
(nginx, PHP-FPM) spent per 1000 requests, which depends less on what else runs on the machine
than the rates do, and wrk's own CPU use (100% is one core: near the core count, the load
generator, not the server, sets the rate). Then, per mix, static's rate over PHP's and PHP's
server CPU per request over static's, paired per repetition, with the machine's load beside
them. Nothing here passes or fails.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server"))
sys.dont_write_bytecode = True
import bench_harness  # noqa: E402
from kelvarin_servers import (NginxFpmServer, NginxStaticServer, find_program,  # noqa: E402
                              http_get, keygen, publish)

CONNECTIONS = 200
THREADS = 2
TIMEOUT = "10s"  # above any latency seen here, so a slow answer is measured, not dropped
PACKAGE_BYTES = 3 << 20  # incompressible, so the package holds more than the megabyte fetched
TUNING = {"worker_processes": 2, "worker_connections": 1024, "max_children": 8,
          "access_log": False}
SCRIPT = os.path.join(HERE, "load_launcher.lua")


def published_root(work):
    """A signed win_lite package of a few megabytes; the root and the package's path."""
    game = os.path.join(work, "game")
    os.makedirs(game)
    with open(os.path.join(game, "Kelvarin Lite.exe"), "wb") as stream:
        stream.write(os.urandom(PACKAGE_BYTES))
    key = os.path.join(work, "release.pem")
    if keygen(key).returncode != 0:
        sys.exit("load_figures: server/keygen failed (python3-cryptography?)")
    root = os.path.join(work, "server")
    result = publish(root, game, "win_lite", "LOAD TEST", ["--key", key])
    if result.returncode != 0:
        sys.exit("load_figures: publish failed: " + result.stderr)
    return root


def cpu_seconds(groups):
    """User and system CPU time of every live process in the process groups."""
    ticks = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stream:
                fields = stream.read().rpartition(")")[2].split()
        except OSError:
            continue
        if int(fields[2]) in groups:  # pgrp; utime and stime follow at 11 and 12
            ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def run_wrk(port, package_path, seconds):
    command = [find_program("wrk"), f"-t{THREADS}", f"-c{CONNECTIONS}", f"-d{seconds}s",
               f"--timeout={TIMEOUT}", "-s", SCRIPT, f"http://127.0.0.1:{port}/", "--",
               "win_lite", package_path]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    line = next(line for line in output.splitlines() if line.startswith("kelvarin-load "))
    row = {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", line)}
    row["wrk_cpu_s"] = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return row


def checked_package_path(server):
    """The package path the file query names; every query the load sends must answer 200 first."""
    for action in ("md5", "text", "release", "file"):
        status, _, body = http_get(server.port, f"/kelvarin/update.php?action={action}&type=win_lite")
        if status != 200:
            sys.exit(f"load_figures: {type(server).__name__} answers {status} to {action}")
    return body.decode()


def wrk_run(server, package, seconds):
    """One wrk run against the server: its rates, latencies, errors and the server's and wrk's CPU."""
    def run():
        before = cpu_seconds(server.process_groups())
        row = run_wrk(server.port, package, seconds)
        server_cpu = cpu_seconds(server.process_groups()) - before
        seconds_run = row["duration_us"] / 1e6
        return {"rate": row["requests"] / seconds_run, "mib_s": row["bytes"] / seconds_run / (1 << 20),
                "p50": row["p50_us"] / 1000, "p99": row["p99_us"] / 1000, "errors": row["errors"],
                "cpu_per_request": server_cpu / max(row["requests"], 1), "wrk_cpu": row["wrk_cpu_s"] / seconds_run}
    return run


def measure(root, seconds, runs):
    with NginxFpmServer(root, tuning=TUNING) as php, NginxStaticServer(root, tuning=TUNING) as static:
        commands = []
        for name, server in (("php", php), ("static", static)):
            package = checked_package_path(server)
            for mix, path in (("launcher", package), ("queries", "none")):
                commands.append(bench_harness.Command(f"{name} {mix}", run=wrk_run(server, path, seconds)))
        return bench_harness.run_benchmark(
            commands, runs=runs, title=f"load benchmark: {CONNECTIONS} simulated launchers, {seconds} s per run; "
                                       "php: nginx+php-fpm, static: nginx alone")


def settings_lines():
    return [f"nginx: worker_processes {TUNING['worker_processes']}, worker_connections "
            f"{TUNING['worker_connections']}, access_log off, keep-alive unused (HTTP/1.0 as the launcher)",
            f"php-fpm: pm static, pm.max_children {TUNING['max_children']}, listen.backlog 1024 "
            "(unix socket)",
            f"wrk: {THREADS} threads, {CONNECTIONS} connections, timeout {TIMEOUT}, "
            "on the same machine as the servers",
            "launcher: md5, text and release queries, then bytes 0-1048575 of the package; "
            "queries: the three queries alone"]


def report(results):
    measure_ = bench_harness.Measure
    bench_harness.print_measures(results, [
        measure_("rate", "requests/s", 1, "%.0f"), measure_("mib_s", "MiB/s", 1, "%.0f"),
        measure_("p50", "p50", 1, "%.2f", "ms"), measure_("p99", "p99", 1, "%.2f", "ms"),
        measure_("errors", "errors", 1, "%.0f"),
        measure_("cpu_per_request", "server CPU", 1e6, "%.0f", "ms/1000 requests"),
        measure_("wrk_cpu", "wrk CPU", 100, "%.0f", "%")])
    for line in settings_lines():
        print("  " + line)
    for mix in ("launcher", "queries"):
        bench_harness.print_ratio(results, f"static {mix}", f"php {mix}", "rate", "requests/s")
        bench_harness.print_ratio(results, f"php {mix}", f"static {mix}", "cpu_per_request",
                                  "server CPU per request")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("seconds", nargs="?", type=int, default=10)
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    args = parser.parse_args(argv)
    work = tempfile.mkdtemp(prefix="kelvarin-load-")
    try:
        report(measure(published_root(work), args.seconds, args.runs))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
