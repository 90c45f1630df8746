#!/usr/bin/env python3
"""Unpacking figures: the launcher's extraction (extractPackage, straight into the folder,
nothing flushed) against `unzip -o -q` (Info-ZIP) and `bsdtar -xf` (libarchive) unpacking the
same archive into an empty folder, timed by bench_harness (rotating order, sync, warmed page
cache, the archive read once before each run, paired ratios, load average). The archives are
bench_archives.py's: mixed (about 630 MB / 4,000 entries), small (100,000 files of 1-4 KiB)
and big (one 2 GiB entry).

Prints, per archive, each tool's wall and CPU time (median [min - max]) and the peers' times
over the launcher's, paired per run (above 1: the launcher is faster). On a shared machine the
CPU figure is the steadier of the two. The first run of each tool is checked to leave the same
files as the others.

    bench/extract_figures.py [BUILD_DIR] [--archive mixed small big] [--runs R] [--keep]

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs zip, unzip, bsdtar
and cc. Data lives under bench/out and is removed at the end unless --keep is given (then the
next run reuses the archives). Prints figures only; nothing here passes or fails.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_archives  # noqa: E402
import bench_harness  # noqa: E402


def measure(kind, program, runs):
    archive = bench_archives.archive(kind)
    entries, unpacked = bench_archives.describe(archive)
    destination = os.path.join(HERE, "out", "unpacked")
    reference = {}

    def same_files(name):
        if name in reference:
            return None
        reference[name] = bench_archives.contents(destination)
        if len(reference[name]) != entries:
            return "left %d files of %d" % (len(reference[name]), entries)
        return None if reference[name] == next(iter(reference.values())) else "left other files than the others"

    def fresh():
        bench_harness.remove(destination)
        os.makedirs(destination)

    tools = [
        ("launcher", [program, archive, destination]),
        ("unzip", ["unzip", "-o", "-q", archive, "-d", destination]),
        ("bsdtar", ["bsdtar", "-xf", archive, "-C", destination]),
    ]
    commands = [bench_harness.Command(name, argv, prepare=fresh, check=same_files, output=destination,
                                      output_bytes=unpacked) for name, argv in tools]
    try:
        results = bench_harness.run_benchmark(
            commands, runs=runs, inputs=[archive],
            title="unpack %s: %d MB zip, %d files, %d MB unpacked" % (
                kind, os.path.getsize(archive) // 10**6, entries, unpacked // 10**6))
    finally:
        bench_harness.remove(destination)
    bench_harness.print_table(results, baseline="launcher")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--archive", nargs="+", choices=sorted(bench_archives.KINDS), default=["mixed"])
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bench", "kelvarin-bench-extract"))
    if not os.path.exists(program):
        sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")
    try:
        for kind in args.archive:
            measure(kind, program, args.runs)
    finally:
        if not args.keep:
            bench_archives.remove_all()


if __name__ == "__main__":
    main()
