#!/usr/bin/env python3
"""Install figures: the launcher's staged install (unpack into a staging folder with every
file flushed, journal, switch into place, version record, cleanup) of the mixed package of
about 650 MB that extract_figures.py builds, against the launcher's plain unpack
(extractPackage, straight into the folder, nothing flushed), the same unpack followed by
`sync`, and `bsdtar -xf` followed by `sync`, in the same run.

Each run starts in an empty folder after a `sync` (outside the timing), so that no tool pays
for the dirty pages of the one before; the order of the tools rotates from run to run. Prints
the median wall and CPU (user + system) time per tool, the ratios against the staged install,
and what the flushes cost: the staged install against the plain unpack.

    bench/install_figures.py [BUILD_DIR] [--keep]    (default: build)

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs zip and bsdtar.
Data lives under bench/out/extract (shared with extract_figures.py) and is removed at the end
unless --keep is given. Prints figures only; nothing here passes or fails.
"""
import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import extract_figures  # noqa: E402  (the package and the timing are shared)

RUNS = 3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    bench = os.path.abspath(os.path.join(args.build, "bench"))
    install = os.path.join(bench, "kelvarin-bench-install")
    extract = os.path.join(bench, "kelvarin-bench-extract")
    for program in (install, extract):
        if not os.path.exists(program):
            sys.exit(program + " is missing: ninja -C " + args.build + " kelvarin_bench_programs")

    out = os.path.join(extract_figures.HERE, "out", "extract")
    os.makedirs(out, exist_ok=True)
    archive = extract_figures.make_archive(out)
    archive_mb = os.path.getsize(archive) // 10**6
    destination = os.path.join(out, "installed")
    tools = {
        "staged install": lambda: [install, archive, destination],
        "unpack": lambda: [extract, archive, destination],
        "unpack + sync": lambda: ["sh", "-c", '"$0" "$1" "$2" && sync', extract, archive, destination],
        "bsdtar + sync": lambda: ["sh", "-c", 'bsdtar -xf "$0" -C "$1" && sync', archive, destination],
    }
    names = list(tools)
    times = {name: [] for name in names}
    reference = None
    try:
        for run in range(RUNS):
            for name in names[run % len(names):] + names[:run % len(names)]:
                os.sync()
                times[name].append(extract_figures.timed(tools[name](), destination))
                found = extract_figures.contents(destination)
                found.pop("version.md5", None)
                if reference is None:
                    reference = found
                elif found != reference:
                    sys.exit(name + " left another tree than the others")
                shutil.rmtree(destination)
    finally:
        shutil.rmtree(destination, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(out, ignore_errors=True)

    print("archive: Info-ZIP zip, %d MB, %d files" % (archive_mb, len(reference)))
    wall = {name: statistics.median(t[0] for t in runs) for name, runs in times.items()}
    cpu = {name: statistics.median(t[1] for t in runs) for name, runs in times.items()}
    for name in names:
        print("%-15s wall %6.2f s  cpu %6.2f s  (median of %d; wall %s)" % (
            name, wall[name], cpu[name], RUNS, ", ".join("%.2f" % t[0] for t in times[name])))
    for peer in names[1:]:
        print("ratio %s / staged install: wall %.2f, cpu %.2f" % (
            peer, wall[peer] / wall["staged install"], cpu[peer] / cpu["staged install"]))
    print("flushes and switch: staged install - unpack = %.2f s wall" % (wall["staged install"] - wall["unpack"]))


if __name__ == "__main__":
    main()
