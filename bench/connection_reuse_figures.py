#!/usr/bin/env python3
"""What kept connections save on an incremental update over a link with latency.

A network namespace is joined to the host by a veth pair whose two ends each delay by half the
round trip (tc netem), so every packet between them crosses a link of RTT milliseconds. lighttpd
serves a FILE_MIB file on the host's end; kelvarin-bench-ranges, inside the namespace, fetches
RANGES ranges of RANGE_BYTES spread over it: "kept" as the launcher does now (one client, HTTP/1.1
ranges over one kept connection), "fresh" with a new client (a new connection) per range, as
before. Each is a tool in bench_harness's rotation: wall time median [min - max], the
connections opened per run (the client's "Connected to" lines), the fresh over kept ratio paired
per repetition, the machine's load beside them.

    bench/connection_reuse_figures.py [BUILD_DIR] [--runs R] [--ranges N] [--rtt MS]
                                      (default: build, 5 runs, 100 ranges, 50 ms)

BUILD_DIR must hold bench/kelvarin-bench-ranges (ninja kelvarin_bench_programs). Needs root (ip
netns, tc). Prints figures only; nothing here passes or fails.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_harness  # noqa: E402

FILE_MIB = 64
RANGE_BYTES = 16 * 1024
HOST_ADDRESS = "10.27.0.1"
SPACE_ADDRESS = "10.27.0.2"


def sh(command):
    subprocess.run(command, shell=True, check=True)


class DelayedNamespace:
    """A namespace whose one link to the host delays each direction by half the round trip."""

    def __init__(self, rtt_ms):
        suffix = str(os.getpid())
        self.name, self.host, self.peer = "kvb" + suffix, "kvbh" + suffix, "kvbc" + suffix
        half = "%.1fms" % (rtt_ms / 2.0)
        sh("ip netns add %s" % self.name)
        sh("ip link add %s type veth peer name %s" % (self.host, self.peer))
        sh("ip link set %s netns %s" % (self.peer, self.name))
        sh("ip addr add %s/24 dev %s && ip link set %s up" % (HOST_ADDRESS, self.host, self.host))
        sh("ip -n %s addr add %s/24 dev %s && ip -n %s link set %s up && ip -n %s link set lo up"
           % (self.name, SPACE_ADDRESS, self.peer, self.name, self.peer, self.name))
        sh("tc qdisc add dev %s root netem delay %s" % (self.host, half))
        sh("ip netns exec %s tc qdisc add dev %s root netem delay %s" % (self.name, self.peer, half))

    def close(self):
        subprocess.run("ip netns del %s; ip link del %s" % (self.name, self.host), shell=True,
                       stderr=subprocess.DEVNULL)


def start_lighttpd(folder, port):
    with open(os.path.join(folder, "lighttpd.conf"), "w") as config:
        config.write('server.document-root = "%s"\nserver.bind = "%s"\nserver.port = %d\n'
                     'server.errorlog = "%s/error.log"\nmimetype.assign = ("" => "application/octet-stream")\n'
                     % (os.path.join(folder, "www"), HOST_ADDRESS, port, folder))
    server = subprocess.Popen(["lighttpd", "-D", "-f", os.path.join(folder, "lighttpd.conf")])
    time.sleep(1)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--ranges", type=int, default=100)
    parser.add_argument("--rtt", type=float, default=50)
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bench", "kelvarin-bench-ranges"))
    folder = tempfile.mkdtemp(prefix="kelvarin-reuse-")
    os.makedirs(os.path.join(folder, "www"))
    size = FILE_MIB << 20
    with open(os.path.join(folder, "www", "package.zip"), "wb") as package:
        package.write(os.urandom(size))
    port = 18700 + os.getpid() % 1000
    space = DelayedNamespace(args.rtt)
    server = start_lighttpd(folder, port)
    try:
        def tool(mode):
            def run():
                argv = ["ip", "netns", "exec", space.name, program, "http://" + HOST_ADDRESS, str(port),
                        "/package.zip", str(size), str(args.ranges), str(RANGE_BYTES), mode]
                measures, output = bench_harness.timed(argv, name=mode, capture=True)
                measures["connections"] = output.count("Connected to ")
                return measures
            return bench_harness.Command(mode, run=run)

        results = bench_harness.run_benchmark([tool("kept"), tool("fresh")], runs=args.runs,
                                              title="%d ranges of %d KiB over a %.0f ms round trip"
                                              % (args.ranges, RANGE_BYTES // 1024, args.rtt))
        bench_harness.print_measures(results, [bench_harness.Measure("wall", "wall", 1, "%.3f", "s"),
                                               bench_harness.Measure("connections", "connections", 1, "%.0f")],
                                     baseline="kept", ratios=["wall"])
    finally:
        server.terminate()
        server.wait()
        space.close()
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
