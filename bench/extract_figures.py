#!/usr/bin/env python3
"""Unpacking figures: the launcher's extraction of a package of about 650 MB in about 4,000
files made with Info-ZIP zip, against `unzip -o -q` (Info-ZIP) and `bsdtar -xf` (libarchive)
unpacking the same archive into fresh folders in the same run.

The package holds thousands of small text files, a few hundred 1 MiB files that are half
random and half text, and three 100 MB files (random, text, half and half). Prints the median
wall and CPU (user + system) time of several alternating runs per tool and the ratios (peer
time / launcher time; above 1 means the launcher is faster). On a shared machine the CPU
figure is the steadier of the two. Each run starts in an empty folder, removed afterwards
outside the timing; the archive stays in the page cache for everyone alike.

    bench/extract_figures.py [BUILD_DIR] [--keep]    (default: build)

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs zip, unzip and
bsdtar. Data lives under bench/out/extract and is removed at the end unless --keep is given
(then the next run reuses the archive). Prints figures only; nothing here passes or fails.
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time

RUNS = 3
HERE = os.path.dirname(os.path.abspath(__file__))
WORDS = ("kelvarin launcher level tile sprite sound music player score enemy door key map "
         "castle river forest stone fire water light shadow quest").split()


def text_bytes(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12))) + "\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def make_tree(tree):
    rng = random.Random(4000)
    for folder in range(60):
        path = os.path.join(tree, "text", "part%02d" % folder)
        os.makedirs(path)
        for index in range(62):
            with open(os.path.join(path, "note%03d.txt" % index), "wb") as f:
                f.write(text_bytes(rng, rng.randint(500, 8000)))
    half = os.path.join(tree, "assets")
    os.makedirs(half)
    for index in range(300):
        with open(os.path.join(half, "asset%03d.bin" % index), "wb") as f:
            f.write(os.urandom(512 * 1024) + text_bytes(rng, 512 * 1024))
    big = os.path.join(tree, "big")
    os.makedirs(big)
    hundred = 100 * 1000 * 1000
    with open(os.path.join(big, "random.bin"), "wb") as f:
        f.write(os.urandom(hundred))
    with open(os.path.join(big, "text.txt"), "wb") as f:
        block = text_bytes(rng, 4 * 1024 * 1024)
        for _ in range(hundred // len(block)):
            f.write(bytes(reversed(block)) if rng.random() < 0.5 else block)
    with open(os.path.join(big, "mixed.bin"), "wb") as f:
        for _ in range(50):
            f.write(os.urandom(1000 * 1000) + text_bytes(rng, 1000 * 1000))


def make_archive(out):
    archive = os.path.join(out, "package.zip")
    if os.path.exists(archive):
        return archive
    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    make_tree(tree)
    subprocess.run(["zip", "-q", "-r", archive + ".tmp", "."], cwd=tree, check=True)
    os.rename(archive + ".tmp", archive)
    shutil.rmtree(tree)
    return archive


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(argv, destination):
    """Wall and CPU (user + system) seconds of one run."""
    os.makedirs(destination)
    cpu_before = cpu_seconds()
    started = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit("failed: " + " ".join(argv))
    return seconds, cpu_seconds() - cpu_before


def contents(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.path.getsize(path)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bench", "kelvarin-bench-extract"))
    if not os.path.exists(program):
        sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")

    out = os.path.join(HERE, "out", "extract")
    os.makedirs(out, exist_ok=True)
    archive = make_archive(out)
    listing = subprocess.run(["unzip", "-Z", "-t", archive], stdout=subprocess.PIPE, text=True).stdout
    archive_mb = os.path.getsize(archive) // 10**6
    destination = os.path.join(out, "unpacked")
    tools = {
        "launcher": lambda: [program, archive, destination],
        "unzip": lambda: ["unzip", "-o", "-q", archive, "-d", destination],
        "bsdtar": lambda: ["bsdtar", "-xf", archive, "-C", destination],
    }
    times = {name: [] for name in tools}
    reference = None
    try:
        for _ in range(RUNS):
            for name, argv in tools.items():
                times[name].append(timed(argv(), destination))
                if name == "launcher" and reference is None:
                    reference = contents(destination)
                elif name == "unzip" and contents(destination) != reference:
                    sys.exit("the launcher's unpacked tree differs from unzip's")
                shutil.rmtree(destination)
    finally:
        shutil.rmtree(destination, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(out, ignore_errors=True)

    print("archive: Info-ZIP zip, %d MB: %s" % (archive_mb, listing.strip()))
    wall = {name: statistics.median(t[0] for t in runs) for name, runs in times.items()}
    cpu = {name: statistics.median(t[1] for t in runs) for name, runs in times.items()}
    for name in tools:
        print("%-9s wall %6.2f s  cpu %6.2f s  (median of %d; wall %s)" % (
            name, wall[name], cpu[name], RUNS, ", ".join("%.2f" % t[0] for t in times[name])))
    for peer in ("unzip", "bsdtar"):
        print("ratio %s / launcher: wall %.2f, cpu %.2f" % (peer, wall[peer] / wall["launcher"],
                                                          cpu[peer] / cpu["launcher"]))


if __name__ == "__main__":
    main()
