#!/usr/bin/env python3
"""TLS figures: the launcher's client streaming a large package over TLS from nginx on
loopback against `curl -0 -o` over TLS fetching the same file from the same nginx in the same
run, and the share of a start-up query's time that TLS adds (connect, handshake and
verification) against the same query over plain HTTP to the same nginx.

Prints, from the median of several alternating runs, each side's throughput and their ratio
(launcher / curl; above 1 means the launcher is faster), then the mean time of a query over
http and over https and the TLS share of the https one.

    bench/tls_figures.py [BUILD_DIR] [--mib N] [--queries N]    (default: build, 1024 MiB, 200)

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs nginx, curl and
openssl. The certificates are made by tests/update/make_test_certificates.sh. Data lives under
bench/out/tls and is removed at the end. Prints figures only; nothing here passes or fails.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from loopback import free_port, wait_for_port  # noqa: E402

RUNS = 4
HERE = os.path.dirname(os.path.abspath(__file__))

NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    server {{
        listen 127.0.0.1:{tls} ssl;
        ssl_certificate {certs}/good.pem;
        ssl_certificate_key {certs}/good.key;
        root {root};
    }}
    server {{
        listen 127.0.0.1:{plain};
        root {root};
    }}
}}
"""


def make_package(path, mib):
    """Incompressible bytes, written once per run."""
    chunk = os.urandom(1024 * 1024)
    with open(path, "wb") as f:
        for i in range(mib):
            f.write(chunk[i % 7:] + chunk[:i % 7])


def timed(argv, out_file, env):
    os.sync()
    started = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit("failed: " + " ".join(argv))
    os.remove(out_file)
    return seconds


def query_seconds(program, base, port, count, env):
    done = subprocess.run([program, base, str(port), "/answer.txt", str(count)], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("queries failed against " + base)
    return float(done.stderr.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--queries", type=int, default=200)
    args = parser.parse_args()
    bench = os.path.abspath(os.path.join(args.build, "bench"))
    download, queries = (os.path.join(bench, name) for name in ("kelvarin-bench-download", "kelvarin-bench-queries"))
    for program in (download, queries):
        if not os.path.exists(program):
            sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")

    out = os.path.join(HERE, "out", "tls")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(dir=out)
    root, certs = os.path.join(work, "root"), os.path.join(work, "certs")
    os.makedirs(root)
    os.makedirs(certs)
    subprocess.run(["sh", os.path.join(HERE, "..", "tests", "update", "make_test_certificates.sh")], cwd=certs,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    package = os.path.join(root, "package.bin")
    make_package(package, args.mib)
    with open(os.path.join(root, "answer.txt"), "w") as f:
        f.write("0123456789abcdef0123456789abcdef")
    size = os.path.getsize(package)
    ca = os.path.join(certs, "ca.pem")
    env = dict(os.environ, KELVARIN_BENCH_TRUSTED_CA=ca)

    tls, plain = free_port(), free_port()
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(tmp=work, tls=tls, plain=plain, root=root, certs=certs))
    nginx = subprocess.Popen(["nginx", "-p", work, "-c", os.path.join(work, "nginx.conf"), "-e",
                              os.path.join(work, "error.log")], stderr=subprocess.DEVNULL)
    try:
        if not wait_for_port(tls) or not wait_for_port(plain):
            sys.exit("nginx did not start")
        received = os.path.join(work, "received.bin")
        ours_argv = [download, "https://localhost", str(tls), "/package.bin", received]
        curl_argv = ["curl", "-0", "-s", "--cacert", ca, "-o", received,
                     "https://localhost:%d/package.bin" % tls]
        ours, theirs = [], []
        sides = [(ours_argv, ours), (curl_argv, theirs)]
        for repetition in range(RUNS):
            for argv, runs in sides[repetition % 2:] + sides[:repetition % 2]:
                runs.append(timed(argv, received, env))
        http_query = query_seconds(queries, "http://127.0.0.1", plain, args.queries, env)
        https_query = query_seconds(queries, "https://localhost", tls, args.queries, env)
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    our_seconds, their_seconds = statistics.median(ours), statistics.median(theirs)
    print("package: %d MiB from nginx on 127.0.0.1 over TLS, HTTP/1.0, written to disk" % args.mib)
    print("launcher %8.1f MB/s  (median of %d, %.2f s)" % (size / our_seconds / 1e6, len(ours), our_seconds))
    print("curl -0  %8.1f MB/s  (median of %d, %.2f s)" % (size / their_seconds / 1e6, len(theirs), their_seconds))
    print("throughput ratio launcher / curl over TLS: %.2f" % (their_seconds / our_seconds))
    print("start-up query (mean of %d): http %.2f ms, https %.2f ms; TLS share of the https query: %.0f%%"
          % (args.queries, http_query * 1e3, https_query * 1e3, 100 * (https_query - http_query) / https_query))
    print("load average: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
