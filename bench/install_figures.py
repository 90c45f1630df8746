#!/usr/bin/env python3
"""Install figures: the launcher's staged install (unpack into a staging folder with every
file flushed, journal, switch into place, version record, cleanup) of a package on disk into an
empty data folder, against the launcher's plain unpack (extractPackage, straight into the folder,
nothing flushed), `bsdtar -xf` followed by `sync`, and `bsdtar -xf` alone, timed by bench_harness
(rotating order, sync, warmed page cache, the archive read once before each run, paired ratios,
load average). The archives are bench_archives.py's: mixed (about 630 MB / 4,000 entries),
small (100,000 files of 1-4 KiB) and big (one 2 GiB entry).

Prints, per archive, each tool's wall and CPU time (median [min - max]) and every tool's time
over the staged install's, paired per run (above 1: the staged install is faster). The first
run of each tool is checked to leave the same files as the others.

    bench/install_figures.py [BUILD_DIR] [--archive mixed small big] [--runs R] [--keep]
                             [--other NAME=BUILD_DIR ...] [--over-installed]

--over-installed times an update over an existing install of the same package (every file
replaced) instead of a first install into an empty folder.

--other adds another build's staged install and unpack (say, from before a change) to the
same rotation.

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs zip, bsdtar and cc.
Data lives under bench/out and is removed at the end unless --keep is given (then the next run
reuses the archives); the big archive needs about 7 GB of disk. Prints figures only; nothing here
passes or fails.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_archives  # noqa: E402
import bench_harness  # noqa: E402


def measure(kind, install, extract, others, runs, over_installed=False):
    archive = bench_archives.archive(kind)
    entries, unpacked = bench_archives.describe(archive)
    destination = os.path.join(HERE, "out", "installed")
    reference = {}

    def same_files(name):
        if name in reference:
            return None
        reference[name] = bench_archives.contents(destination)
        first = next(iter(reference.values()))
        if len(reference[name]) != entries:
            return "left %d files of %d" % (len(reference[name]), entries)
        return None if reference[name] == first else "left other files than " + next(iter(reference))

    tools = [
        ("staged install", [install, archive, destination]),
        ("bsdtar + sync", ["sh", "-c", 'bsdtar -xf "$0" -C "$1" && sync', archive, destination]),
        ("unpack", [extract, archive, destination]),
        ("bsdtar", ["bsdtar", "-xf", archive, "-C", destination]),
    ]
    # Other builds (say, one from before a change): their staged install and plain unpack.
    for name, build in others:
        tools.append((name + " staged install", [os.path.join(build, "kelvarin-bench-install"), archive, destination]))
        tools.append((name + " unpack", [os.path.join(build, "kelvarin-bench-extract"), archive, destination]))
    installed = os.path.join(HERE, "out", "installed-before")
    if over_installed:
        # The same package unpacked once, copied into place before each run (outside the timing):
        # every run then replaces every file, as an update over an existing install does.
        bench_harness.remove(installed)
        os.makedirs(installed)
        bench_harness.timed([install, archive, installed], name="the first install")

    def fresh():
        bench_harness.remove(destination)
        if over_installed:
            subprocess.run(["cp", "-a", installed, destination], check=True)
        else:
            os.makedirs(destination)

    commands = [bench_harness.Command(name, argv, prepare=fresh,
                                      check=same_files, output=destination, output_bytes=unpacked)
                for name, argv in tools]
    try:
        results = bench_harness.run_benchmark(
            commands, runs=runs, inputs=[archive],
            title="install %s: %d MB zip, %d files, %d MB unpacked, %s" % (
                kind, os.path.getsize(archive) // 10**6, entries, unpacked // 10**6,
                "over an install of the same package" if over_installed else "into an empty folder"))
    finally:
        bench_harness.remove(destination)
        bench_harness.remove(installed)
    bench_harness.print_table(results, baseline="staged install")
    print()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--archive", nargs="+", choices=sorted(bench_archives.KINDS), default=["mixed"])
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--over-installed", action="store_true",
                        help="install over an install of the same package instead of into an empty folder")
    parser.add_argument("--other", action="append", default=[], metavar="NAME=BUILD_DIR",
                        help="also time that build's staged install and unpack as NAME ...")
    args = parser.parse_args()
    others = [(o.split("=", 1)[0], os.path.abspath(os.path.join(o.split("=", 1)[1], "bench"))) for o in args.other]
    bench = os.path.abspath(os.path.join(args.build, "bench"))
    install = os.path.join(bench, "kelvarin-bench-install")
    extract = os.path.join(bench, "kelvarin-bench-extract")
    for program in (install, extract):
        if not os.path.exists(program):
            sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")
    try:
        for kind in args.archive:
            measure(kind, install, extract, others, args.runs, args.over_installed)
    finally:
        if not args.keep:
            bench_archives.remove_all()


if __name__ == "__main__":
    main()
