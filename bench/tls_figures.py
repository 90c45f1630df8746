#!/usr/bin/env python3
"""TLS figures: the launcher's client streaming a large package over TLS from nginx on
loopback against `curl -0 -o` over TLS fetching the same file from the same nginx, and the
share of a start-up query's time that TLS adds (connect, handshake and verification) against
the same query over plain HTTP to the same nginx, all timed by bench_harness (rotating order,
sync, warmed page cache, the package read once before each run, paired ratios, load average).

Prints each download's wall and CPU time (median [min - max]), throughput and peak RSS, curl's
time over the launcher's paired per run (above 1: the launcher is faster); then the mean time of
a query (each run: the query program's mean over QUERIES queries) over http and over https, and
the TLS share of the https one, paired per run.

    bench/tls_figures.py [BUILD_DIR] [--mib N] [--queries N] [--runs R]
                                     (default: build, 1024 MiB, 200 queries, 5 runs)

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs nginx, curl,
openssl and cc. The certificates are made by tests/update/make_test_certificates.sh. Data lives
under bench/out/tls and is removed at the end. Prints figures only; nothing here passes or fails.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_harness  # noqa: E402
from download_figures import make_package  # noqa: E402
from static_nginx import StaticNginx  # noqa: E402


def query_run(program, base, port, count, env):
    """A run of the query program: its own mean over count queries, in seconds."""
    def run():
        done = subprocess.run([program, base, str(port), "/answer.txt", str(count)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit("queries failed against " + base)
        return {"query": float(done.stderr.split()[-1])}
    return run


def download_figures(download, nginx, work, package, ca, env, runs, mib):
    size = os.path.getsize(package)
    received = os.path.join(work, "received.bin")

    def arrived(name):
        got = os.path.getsize(received)
        return None if got == size else "received %d bytes of %d" % (got, size)

    sides = [("launcher", [download, "https://localhost", str(nginx.tls_port), "/package.bin", received]),
             ("curl -0", ["curl", "-0", "-s", "-f", "--cacert", ca, "-o", received,
                          "https://localhost:%d/package.bin" % nginx.tls_port])]
    commands = [bench_harness.Command(name, argv, prepare=lambda: bench_harness.remove(received), check=arrived,
                                      output=received, output_bytes=size, env=env) for name, argv in sides]
    results = bench_harness.run_benchmark(
        commands, runs=runs, inputs=[package],
        title="download %d MiB from nginx on 127.0.0.1 over TLS, HTTP/1.0, written to disk" % mib)
    bench_harness.remove(received)
    bench_harness.print_table(results, baseline="launcher", size_bytes=size)


def query_figures(queries, nginx, env, runs, count):
    commands = [bench_harness.Command("http", run=query_run(queries, "http://127.0.0.1", nginx.port, count, env)),
                bench_harness.Command("https", run=query_run(queries, "https://localhost", nginx.tls_port,
                                                             count, env))]
    results = bench_harness.run_benchmark(
        commands, runs=runs, title="start-up query, mean of %d per run, http against https" % count)
    bench_harness.print_measures(results, [bench_harness.Measure("query", "query", 1e3, "%.2f", "ms")],
                                 baseline="http", ratios=["query"])
    shares = [1 - r for r in bench_harness.paired_ratios(results, "http", "https", "query")]
    print("TLS share of the https query (paired per run): %s %%" % bench_harness.spread(
        [100 * s for s in shares], "%.0f"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--queries", type=int, default=200)
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    args = parser.parse_args()
    bench = os.path.abspath(os.path.join(args.build, "bench"))
    download, queries = (os.path.join(bench, name) for name in ("kelvarin-bench-download", "kelvarin-bench-queries"))
    for program in (download, queries):
        if not os.path.exists(program):
            sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")

    out = os.path.join(HERE, "out", "tls")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(dir=out)
    try:
        root, certs = os.path.join(work, "root"), os.path.join(work, "certs")
        os.makedirs(root)
        os.makedirs(certs)
        subprocess.run(["sh", os.path.join(HERE, "..", "tests", "update", "make_test_certificates.sh")], cwd=certs,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        package = os.path.join(root, "package.bin")
        make_package(package, args.mib)
        with open(os.path.join(root, "answer.txt"), "w") as f:
            f.write("0123456789abcdef0123456789abcdef")
        ca = os.path.join(certs, "ca.pem")
        env = {"KELVARIN_BENCH_TRUSTED_CA": ca}
        with StaticNginx(work, root, certs=certs) as nginx:
            download_figures(download, nginx, work, package, ca, env, args.runs, args.mib)
            print()
            query_figures(queries, nginx, dict(os.environ, **env), args.runs, args.queries)
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
