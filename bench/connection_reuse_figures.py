#!/usr/bin/env python3
"""What kept connections save on an incremental update over a link with latency.

Every byte between the client and lighttpd crosses a relay that models a link of RTT
milliseconds: a new connection is taken up one round trip after it was asked for (the TCP
handshake), and each piece of data is handed on half a round trip after it arrived, in order, in
each direction. (tc netem would do this in the kernel; where the kernel has no netem, as in the
containers these figures were first taken in, the relay stands in.) lighttpd serves a FILE_MIB
file on loopback; kelvarin-bench-ranges fetches RANGES ranges of RANGE_BYTES spread over it
through the relay: "kept" as the launcher does now (one client, HTTP/1.1 ranges over one kept
connection), "fresh" with a new client (a new connection) per range, as before. Each is a tool in
bench_harness's rotation: wall time median [min - max], the connections opened per run (the
client's "Connected to" lines), the fresh over kept ratio paired per repetition, the machine's
load beside them.

    bench/connection_reuse_figures.py [BUILD_DIR] [--runs R] [--ranges N] [--rtt MS]
                                      (default: build, 5 runs, 100 ranges, 50 ms)

BUILD_DIR must hold bench/kelvarin-bench-ranges (ninja kelvarin_bench_programs). Prints figures
only; nothing here passes or fails.
"""
import argparse
import asyncio
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_harness  # noqa: E402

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
    server = start_lighttpd(folder, port)
    relay = DelayingRelay(port, args.rtt / 1000.0)
    try:
        def tool(mode):
            def run():
                argv = [program, "http://127.0.0.1", str(relay.port),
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
        relay.close()
        server.terminate()
        server.wait()
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
