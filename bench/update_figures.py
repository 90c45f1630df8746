#!/usr/bin/env python3
"""Whole-update figures: a signed update from UPDATE NOW to SUCCESS (kelvarin-bench-update
"whole": the package fetched from nginx on loopback with its SHA-256 streamed, every file held to
the signed record, the staged install, its flush, journal and switch, the records) into an empty
data folder, against `curl -o` + `bsdtar -xf` + `sync` of the same package from the same nginx,
timed by bench_harness (rotating order, sync, warmed page cache, the served package read once
before each run, paired ratios, load average). The archives are bench_archives.py's (mixed:
about 630 MB / 4,000 entries; big: one 2 GiB entry; small: 100,000 files); the record is
written and signed here (python3-cryptography) with each file's SHA-256, size and mode, as the
publisher writes it.

Prints, per archive, each side's wall and CPU time and peak RSS (median [min - max]) and the
peer's time over the update's, paired per run (above 1: the update is faster; the goal of
"within 1.2x of the peer" is a ratio of 0.83 or more). The first run of each side is checked to
leave the same files.

    bench/update_figures.py [BUILD_DIR] [--archive mixed big small] [--runs R] [--keep]
                            [--other NAME=BUILD_DIR ...]      (default: build, mixed and big)

--other adds another build's update program (say, from before a change) to the same rotation.

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs nginx, curl,
bsdtar, zip and cc. Data lives under bench/out (archives, kept with --keep) and a temporary
folder beside them (the served copy, downloads and data folders), removed at the end; the big
archive needs about 9 GB of disk. Prints figures only; nothing here passes or fails.
"""
import argparse
import base64
import hashlib
import os
import shutil
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_archives  # noqa: E402
import bench_harness  # noqa: E402
from static_nginx import StaticNginx  # noqa: E402

TYPE = "bench"


def file_digest(path, kind):
    digest = hashlib.new(kind)
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def entry_lines(archive):
    """The record's entry lines: every file's SHA-256, size, permission bits and name."""
    lines = []
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            digest = hashlib.sha256()
            with z.open(info) as f:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    digest.update(block)
            mode = (info.external_attr >> 16) & 0o777
            lines.append("entry=%s %d %o %s\n" % (digest.hexdigest(), info.file_size, mode, info.filename))
    return "".join(lines)


def signed_record(path, package):
    """Writes a signed release record for the package (served as /package.zip); returns the
    public key in the form the update program takes."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    body = ("kelvarin-release 1\ntype=%s\nversion=%s\nserial=1\nexpires=never\nfile=/package.zip\nsize=%d\n"
            "sha256=%s\ntext=BENCH\n" % (TYPE, file_digest(package, "md5"), os.path.getsize(package),
                                         file_digest(package, "sha256"))) + entry_lines(package)
    body = body.encode()
    key = Ed25519PrivateKey.generate()
    with open(path, "wb") as f:
        f.write(body + b"signature=" + base64.b64encode(key.sign(body)) + b"\n")
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode()


def measure(kind, programs, runs):
    archive = bench_archives.archive(kind)
    entries, unpacked = bench_archives.describe(archive)
    size = os.path.getsize(archive)
    work = tempfile.mkdtemp(dir=os.path.join(HERE, "out"), prefix="update-")
    try:
        root = os.path.join(work, "www")
        os.makedirs(root)
        served = os.path.join(root, "package.zip")
        os.link(archive, served)
        record = os.path.join(work, "release.txt")
        public_key = signed_record(record, served)
        home = os.path.join(work, "home")
        data = os.path.join(home, "data", "Kelvarin")
        peer_package = os.path.join(work, "peer.zip")
        peer_folder = os.path.join(work, "peer")
        reference = {}

        def fresh():
            bench_harness.remove(home)
            bench_harness.remove(peer_package)
            bench_harness.remove(peer_folder)
            os.makedirs(peer_folder)

        def same_files(name):
            if name in reference:
                return None
            folder = peer_folder if name == "curl + bsdtar + sync" else data
            reference[name] = bench_archives.contents(folder, skip=("version.md5", "release.txt", "release-floor.txt"))
            first = next(iter(reference.values()))
            if len(reference[name]) != entries:
                return "left %d files of %d" % (len(reference[name]), entries)
            return None if reference[name] == first else "left other files than " + next(iter(reference))

        os.makedirs(os.path.join(work, "nginx"))
        env = {"XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")}
        with StaticNginx(os.path.join(work, "nginx"), root) as nginx:
            url = "http://127.0.0.1:%d/package.zip" % nginx.port
            sides = [(name, [program, "http://127.0.0.1", str(nginx.port), TYPE, public_key, record, "whole"])
                     for name, program in programs]
            commands = [bench_harness.Command(name, argv, prepare=fresh, check=same_files, output=home,
                                              output_bytes=size + unpacked, env=env) for name, argv in sides]
            peer = ["sh", "-c", 'curl -s -f -o "$0" "$1" && bsdtar -xf "$0" -C "$2" && sync',
                    peer_package, url, peer_folder]
            commands.append(bench_harness.Command("curl + bsdtar + sync", peer, prepare=fresh, check=same_files,
                                                  output=peer_folder, output_bytes=size + unpacked))
            results = bench_harness.run_benchmark(
                commands, runs=runs, inputs=[served],
                title="signed whole update %s: %d MB zip, %d files, %d MB unpacked, into an empty data folder" % (
                    kind, size // 10**6, entries, unpacked // 10**6))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    bench_harness.print_table(results, baseline=programs[0][0])
    print()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--archive", nargs="+", choices=sorted(bench_archives.KINDS), default=["mixed", "big"])
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--other", action="append", default=[], metavar="NAME=BUILD_DIR",
                        help="also time that build's update program as NAME")
    args = parser.parse_args()
    programs = [("signed update", os.path.abspath(os.path.join(args.build, "bench", "kelvarin-bench-update")))]
    programs += [(o.split("=", 1)[0] + " signed update",
                  os.path.abspath(os.path.join(o.split("=", 1)[1], "bench", "kelvarin-bench-update")))
                 for o in args.other]
    for _, program in programs:
        if not os.path.exists(program):
            sys.exit(program + " is missing: ninja -C BUILD_DIR kelvarin_bench_programs")
    try:
        for kind in args.archive:
            measure(kind, programs, args.runs)
    finally:
        if not args.keep:
            bench_archives.remove_all()


if __name__ == "__main__":
    main()
