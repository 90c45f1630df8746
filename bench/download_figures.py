#!/usr/bin/env python3
"""Package download figures: the launcher's HTTP client streaming a package to disk as a signed
update fetches it (a release record signed here with python3-cryptography is judged first, then
the package is held to the record's size, its SHA-256 and the MD5 its version names, all hashed
while it streams), the same download without a record, `curl -0 -o` fetching the same file
from the same nginx on loopback, and curl followed by `openssl dgst -sha256` of what it wrote, timed by bench_harness (rotating order, sync, warmed page cache,
the package read once before each run, paired ratios, load average).

Prints, per size, each side's wall and CPU time (median [min - max]), throughput and peak
resident memory, and curl's time over the signed download's paired per run (above 1: the
launcher is faster).

    bench/download_figures.py [BUILD_DIR] [--mib N [N ...]] [--runs R] [--other NAME=BUILD_DIR ...]
                                          (default: build, 64 and 1024 MiB, 5 runs)

--other adds another build's download program (say, one from before a change), signed, to
the same rotation.

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs nginx, curl and
cc. Data lives under bench/out/download and is removed at the end; each size needs twice its
room on disk (checked and printed first); nothing holds a whole package in memory, so
`--mib 64 1024 4096` runs where the disk has 8 GiB free. Prints figures only; nothing here
passes or fails.
"""
import argparse
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_harness  # noqa: E402
from static_nginx import StaticNginx  # noqa: E402

def make_package(path, mib):
    """Incompressible bytes; returns their SHA-256 and MD5 in hex."""
    chunk = os.urandom(1024 * 1024)
    sha256 = hashlib.sha256()
    md5 = hashlib.md5()
    with open(path, "wb") as f:
        for i in range(mib):
            piece = chunk[i % 7:] + chunk[:i % 7]
            f.write(piece)
            sha256.update(piece)
            md5.update(piece)
    return sha256.hexdigest(), md5.hexdigest()


def signed_record(path, size, sha256, md5):
    """Writes a release record for the package, signed by a new key, whose version is the
    package's MD5 (as a published release's is); returns the public key."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    body = ("kelvarin-release 1\ntype=bench\nversion=%s\nserial=1\nexpires=never\n"
            "file=/package.bin\nsize=%d\nsha256=%s\ntext=BENCH\n" % (md5, size, sha256)).encode()
    key = Ed25519PrivateKey.generate()
    with open(path, "wb") as f:
        f.write(body + b"signature=" + base64.b64encode(key.sign(body)) + b"\n")
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode()


def measure_size(program, others, out, mib, runs):
    work = tempfile.mkdtemp(dir=out)
    root = os.path.join(work, "root")
    os.makedirs(root)
    package = os.path.join(root, "package.bin")
    sha256, md5 = make_package(package, mib)
    size = os.path.getsize(package)
    with StaticNginx(work, root) as nginx:
        port = nginx.port
        received = os.path.join(work, "received.bin")

        def clear():
            for leftover in (received, received + ".part", received + ".resume"):
                bench_harness.remove(leftover)

        def arrived(name):
            if os.path.getsize(received) != size:
                return "received %d bytes of %d" % (os.path.getsize(received), size)
            return None

        record = os.path.join(work, "release.txt")
        plain_argv = [program, "http://127.0.0.1", str(port), "/package.bin", received]
        signed_argv = plain_argv + [record, signed_record(record, size, sha256, md5)]
        curl_argv = ["curl", "-0", "-s", "-f", "-o", received, "http://127.0.0.1:%d/package.bin" % port]
        # curl and then a check of what it wrote: what a signed download does, in two tools.
        checked_argv = ["sh", "-c", '"$@" && openssl dgst -sha256 "$0" >/dev/null', received] + curl_argv
        sides = [("launcher signed", signed_argv), ("launcher plain", plain_argv), ("curl -0", curl_argv),
                 ("curl -0 + sha256", checked_argv)]
        # Other builds of the download program (say, before a change), signed as well.
        sides += [(name + " signed", [other] + signed_argv[1:]) for name, other in others]
        commands = [bench_harness.Command(name, argv, prepare=clear, check=arrived, output=received,
                                          output_bytes=size) for name, argv in sides]
        results = bench_harness.run_benchmark(
            commands, runs=runs, inputs=[package],
            title="download %d MiB from nginx on 127.0.0.1, HTTP/1.0, written to disk" % mib)
        clear()
    shutil.rmtree(work, ignore_errors=True)
    bench_harness.print_table(results, baseline="launcher signed", size_bytes=size)
    print()
    return results


def check_room(out, mib):
    """Every size streams through 1 MiB pieces and a fixed buffer in the program, so memory stays
    flat; on disk, the package lies beside either the download or the page-cache warming file of
    the same size (never both), so a size needs twice its room. Prints it; ends when it is short."""
    needed = 2 * mib * 2**20 + 64 * 2**20  # and a little for nginx's logs and the records
    free = shutil.disk_usage(out).free
    print("disk room needed under %s: %.1f GiB (free: %.1f GiB)" % (out, needed / 2**30, free / 2**30))
    if free < needed:
        sys.exit("not enough free room for %d MiB" % mib)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--mib", type=int, nargs="+", default=[64, 1024])
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--other", action="append", default=[], metavar="NAME=BUILD_DIR",
                        help="also time that build's download program, signed, as NAME")
    args = parser.parse_args()
    others = [(o.split("=", 1)[0], os.path.abspath(os.path.join(o.split("=", 1)[1], "bench", "kelvarin-bench-download")))
              for o in args.other]
    program = os.path.abspath(os.path.join(args.build, "bench", "kelvarin-bench-download"))
    if not os.path.exists(program):
        sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")
    out = os.path.join(HERE, "out", "download")
    os.makedirs(out, exist_ok=True)
    check_room(out, max(args.mib))
    try:
        for mib in args.mib:
            measure_size(program, others, out, mib, args.runs)
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
