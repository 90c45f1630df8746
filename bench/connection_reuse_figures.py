#!/usr/bin/env python3
"""What kept connections save on an incremental update over a link with latency.

Every byte between the client and lighttpd crosses a relay that models a link of RTT
milliseconds: a new connection is taken up one round trip after it was asked for (the TCP
handshake), and each piece of data is handed on half a round trip after it arrived, in order, in
each direction. (tc netem would do this in the kernel; where the kernel has no netem, as in the
containers these figures were taken in, the relay stands in.) lighttpd serves a FILE_MIB file on
loopback (with --tls, nginx over TLS, as the update server usually speaks);
kelvarin-bench-ranges fetches RANGES ranges of RANGE_BYTES spread over it through the relay:
"ahead" as the launcher does now (the ranges' requests go out ahead of their answers on one kept
connection), "kept" one range after another over one kept connection, "fresh" with a new client
(a new connection) per range, as before connections were kept. Each is a tool in bench_harness's
rotation: wall time median [min - max], the connections opened per run (the client's "Connected
to" lines), the ratios over "ahead" paired per repetition, the machine's load beside them.

    bench/connection_reuse_figures.py [BUILD_DIR] [--runs R] [--ranges N] [--rtt MS] [--tls]
                                      (default: build, 5 runs, 100 ranges, 50 ms, plain HTTP)

BUILD_DIR must hold bench/kelvarin-bench-ranges (ninja kelvarin_bench_programs). Prints figures
only; nothing here passes or fails.
"""
import argparse
import asyncio
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_harness  # noqa: E402
from static_nginx import StaticNginx  # noqa: E402

FILE_MIB = 64
RANGE_BYTES = 16 * 1024


class DelayingRelay:
    """127.0.0.1:port -> 127.0.0.1:upstream across a modelled link of rtt seconds, on a thread."""

    def __init__(self, upstream, rtt):
        self.upstream, self.rtt = upstream, rtt
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait()

    def _serve(self, ready):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(asyncio.start_server(self._connection, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        ready.set()
        self.loop.run_forever()

    async def _pump(self, reader, writer):
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                await asyncio.sleep(max(0.0, due - self.loop.time()))
                if not data:
                    writer.close()
                    return
                writer.write(data)
                await writer.drain()

        sender = self.loop.create_task(deliver())
        while True:
            data = await reader.read(65536)
            await queue.put((self.loop.time() + self.rtt / 2, data))
            if not data:
                break
        await sender

    async def _connection(self, client_reader, client_writer):
        await asyncio.sleep(self.rtt)  # the handshake's round trip
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.upstream)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(self._pump(client_reader, server_writer), self._pump(server_reader, client_writer),
                             return_exceptions=True)

    def close(self):
        async def shut_down():
            self.server.close()
            tasks = [task for task in asyncio.all_tasks() if task is not asyncio.current_task()]
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)

        asyncio.run_coroutine_threadsafe(shut_down(), self.loop).result()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()


def start_lighttpd(folder, port):
    with open(os.path.join(folder, "lighttpd.conf"), "w") as config:
        config.write('server.document-root = "%s"\nserver.bind = "%s"\nserver.port = %d\n'
                     'server.errorlog = "%s/error.log"\nmimetype.assign = ("" => "application/octet-stream")\n'
                     % (os.path.join(folder, "www"), "127.0.0.1", port, folder))
    server = subprocess.Popen(["lighttpd", "-D", "-f", os.path.join(folder, "lighttpd.conf")])
    time.sleep(1)
    return server


def start_origin(folder, tls):
    """(base URL, port, environment, stop) of the origin: lighttpd, or nginx over TLS."""
    if not tls:
        port = 18700 + os.getpid() % 1000
        server = start_lighttpd(folder, port)

        def stop():
            server.terminate()
            server.wait()
        return "http://127.0.0.1", port, {}, stop
    certs = os.path.join(folder, "certs")
    os.makedirs(certs)
    subprocess.run(["sh", os.path.join(HERE, "..", "tests", "update", "make_test_certificates.sh")], cwd=certs,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    nginx = StaticNginx(folder, os.path.join(folder, "www"), certs=certs).__enter__()
    return ("https://localhost", nginx.tls_port, {"KELVARIN_BENCH_TRUSTED_CA": os.path.join(certs, "ca.pem")},
            nginx.__exit__)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--ranges", type=int, default=100)
    parser.add_argument("--rtt", type=float, default=50)
    parser.add_argument("--tls", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bench", "kelvarin-bench-ranges"))
    folder = tempfile.mkdtemp(prefix="kelvarin-reuse-")
    os.makedirs(os.path.join(folder, "www"))
    size = FILE_MIB << 20
    with open(os.path.join(folder, "www", "package.zip"), "wb") as package:
        package.write(os.urandom(size))
    base, port, env, stop = start_origin(folder, args.tls)
    relay = DelayingRelay(port, args.rtt / 1000.0)
    try:
        def tool(mode):
            def run():
                argv = [program, base, str(relay.port), "/package.zip", str(size), str(args.ranges),
                        str(RANGE_BYTES), mode]
                measures, output = bench_harness.timed(argv, name=mode, capture=True, env=dict(os.environ, **env))
                measures["connections"] = output.count("Connected to ")
                return measures
            return bench_harness.Command(mode, run=run)

        results = bench_harness.run_benchmark([tool("ahead"), tool("kept"), tool("fresh")], runs=args.runs,
                                              title="%d ranges of %d KiB over a %.0f ms round trip, %s"
                                              % (args.ranges, RANGE_BYTES // 1024, args.rtt,
                                                 "TLS from nginx" if args.tls else "plain HTTP from lighttpd"))
        bench_harness.print_measures(results, [bench_harness.Measure("wall", "wall", 1, "%.3f", "s"),
                                               bench_harness.Measure("connections", "connections", 1, "%.0f")],
                                     baseline="ahead", ratios=["wall"])
    finally:
        relay.close()
        stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
