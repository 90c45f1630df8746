#!/usr/bin/env python3
"""Package download figures: the launcher's HTTP client streaming a large package to disk,
against curl (HTTP/1.0, `curl -0 -o`) fetching the same file from the same nginx on loopback
in the same run; and the launcher again as a signed update fetches it: a release record signed
here (python3-cryptography) judged first, then the package held to the record's size and
SHA-256 as it streams.

Prints, from the median of several alternating runs, each side's throughput, their ratio
(launcher / curl; above 1 means the launcher is faster), each side's peak resident memory
(GNU time's maximum RSS), and the signed download's wall time against the plain one's.

    bench/download_figures.py [BUILD_DIR] [--mib N]    (default: build, 1024 MiB)

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs nginx, curl and
GNU time. Data lives under bench/out/download and is removed at the end. Prints figures only;
nothing here passes or fails.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 6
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
        listen 127.0.0.1:{port};
        root {root};
        location / {{ }}
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def make_package(path, mib):
    """Incompressible bytes, written once per run."""
    chunk = os.urandom(1024 * 1024)
    with open(path, "wb") as f:
        for i in range(mib):
            f.write(chunk[i % 7:] + chunk[:i % 7])


def timed(argv, out_file, work):
    """Wall seconds and peak RSS in KiB of one run; exits when the run fails."""
    rss_file = os.path.join(work, "rss")
    # The previous run's file is on disk first: its write-back must not slow this run.
    os.sync()
    started = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit("failed: " + " ".join(argv))
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    os.remove(out_file)
    return seconds, rss


def signed_record(path, package, size):
    """Writes a release record for the package, signed by a new key; returns its public key."""
    import base64
    import hashlib
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    digest = hashlib.sha256()
    with open(package, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    body = ("kelvarin-release 1\ntype=bench\nversion=bench\nserial=1\nexpires=never\n"
            "file=/package.bin\nsize=%d\nsha256=%s\ntext=BENCH\n" % (size, digest.hexdigest())).encode()
    key = Ed25519PrivateKey.generate()
    with open(path, "wb") as f:
        f.write(body + b"signature=" + base64.b64encode(key.sign(body)) + b"\n")
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--mib", type=int, default=1024)
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bench", "kelvarin-bench-download"))
    if not os.path.exists(program):
        sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")

    out = os.path.join(HERE, "out", "download")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(dir=out)
    root = os.path.join(work, "root")
    os.makedirs(root)
    package = os.path.join(root, "package.bin")
    make_package(package, args.mib)
    size = os.path.getsize(package)

    port = free_port()
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(tmp=work, port=port, root=root))
    nginx = subprocess.Popen(["nginx", "-p", work, "-c", os.path.join(work, "nginx.conf"), "-e",
                              os.path.join(work, "error.log")], stderr=subprocess.DEVNULL)
    try:
        if not wait_for_port(port):
            sys.exit("nginx did not start")
        received = os.path.join(work, "received.bin")
        url = "http://127.0.0.1:%d/package.bin" % port
        launcher_argv = [program, "http://127.0.0.1", str(port), "/package.bin", received]
        record = os.path.join(work, "release.txt")
        signed_argv = launcher_argv + [record, signed_record(record, package, size)]
        curl_argv = ["curl", "-0", "-s", "-o", received, url]
        ours, signed, theirs = [], [], []
        sides = [(launcher_argv, ours), (signed_argv, signed), (curl_argv, theirs)]
        for repetition in range(RUNS):
            # Each side goes first in turn, so no side always meets the same disk state.
            for argv, runs in sides[repetition % 3:] + sides[:repetition % 3]:
                runs.append(timed(argv, received, work))
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    def report(name, runs):
        seconds = statistics.median(r[0] for r in runs)
        rss = max(r[1] for r in runs)
        print("%-9s %8.1f MB/s  (median of %d, %.2f s)   peak RSS %6.1f MiB"
              % (name, size / seconds / 1e6, len(runs), seconds, rss / 1024))
        return seconds

    print("package: %d MiB from nginx on 127.0.0.1, HTTP/1.0, written to disk" % args.mib)
    our_seconds = report("launcher", ours)
    signed_seconds = report("signed", signed)
    their_seconds = report("curl -0", theirs)
    print("throughput ratio launcher / curl: %.2f" % (their_seconds / our_seconds))
    print("signed download (record judged, SHA-256 while streaming) / plain, wall time: %.2f"
          % (signed_seconds / our_seconds))


if __name__ == "__main__":
    main()
