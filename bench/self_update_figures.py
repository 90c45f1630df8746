#!/usr/bin/env python3
"""Figures of the launcher updating itself, with bench_harness (rotating order, medians with min
and max, ratios paired per repetition, the load average beside them):

1. the starter's added start-up cost: a per-user install whose version is a copy of `true`
   started through the starter, settled (no pointer write) and in probation (the start counted:
   the pointer written and flushed), against the same program started directly; with
   --earlier-starter, also an earlier build of the starter in probation, on the same install;
2. the time from "Launcher update: X fetched" to "... active", split into the self-test (fetched
   to qualified: the new program started with --self-test and its exit) and the rest (qualified
   to active: the pointer written, flushed and moved into place), read from the lines of
   tests/kelvarin-self-update-child as they arrive, against PHP's built-in server on loopback;
3. the bytes of a launcher update: the package and the record of the stripped product launcher,
   and of the unstripped test build.

    bench/self_update_figures.py [BUILD_DIR] [--runs R] [--earlier-starter PROGRAM]
        (default: build, 5 runs; needs cpack, php, python3-cryptography, strip, cc)

Prints figures only; nothing here passes or fails.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "server"))
import bench_harness  # noqa: E402
from kelvarin_servers import PhpBuiltinServer, keygen, publish  # noqa: E402

LAUNCHER_TYPE = "launcher-linux-x86_64"
POINTER = ("kelvarin-launcher-pointer 1\nactive={active}\nserial=0\nprevious={previous}\nprevious_serial=0\n"
           "failed_starts=0\ngood_starts=0\nrefused= 0\n")


def install(build, prefix, program=None, keys=None):
    """The build's tarball unpacked below prefix; program (and keys beside it) in its version's folder."""
    out = os.path.join(os.path.dirname(prefix), "cpack")
    if not glob.glob(os.path.join(out, "*.tar.gz")):
        subprocess.run(["cpack", "-G", "TGZ", "-B", out], cwd=build, check=True, stdout=subprocess.DEVNULL)
    os.makedirs(prefix)
    subprocess.run(["tar", "-xzf", glob.glob(os.path.join(out, "*.tar.gz"))[0], "--strip-components=1", "-C", prefix],
                   check=True)
    root = os.path.join(prefix, "lib", "kelvarin-launcher")
    (version,) = os.listdir(os.path.join(root, "versions"))
    folder = os.path.join(root, "versions", version)
    if program:
        shutil.copy(program, os.path.join(folder, "kelvarin-launcher"))
    if keys:
        with open(os.path.join(folder, "release-keys.txt"), "w") as f:
            f.write(keys + "\n")
    return root, version


def starter_figures(build, work, runs, earlier_starter=None):
    prefix = os.path.join(work, "true-install")
    root, version = install(build, prefix, shutil.which("true"))
    direct = os.path.join(root, "versions", version, "kelvarin-launcher")
    starter = os.path.join(prefix, "bin", "kelvarin-launcher")
    # Probation: a previous version kept, the start counted and written each time.
    shutil.copytree(os.path.join(root, "versions", version), os.path.join(root, "versions", "0.0.1"))

    def point(previous):
        def write():
            with open(os.path.join(root, "active"), "w") as f:
                f.write(POINTER.format(active=version, previous=previous))
        return write

    commands = [bench_harness.Command("direct", [direct, "x"], prepare=point("")),
                bench_harness.Command("starter, settled", [starter, "x"], prepare=point("")),
                bench_harness.Command("starter, probation", [starter, "x"], prepare=point("0.0.1"))]
    if earlier_starter:
        # Beside the build's starter: the versions root is found from the starter's folder.
        earlier = os.path.join(prefix, "bin", "kelvarin-launcher-earlier")
        shutil.copy(earlier_starter, earlier)
        commands.append(bench_harness.Command("earlier starter, probation", [earlier, "x"], prepare=point("0.0.1")))
    results = bench_harness.run_benchmark(commands, runs=max(runs, 20),
                                          title="1. start-up: a program started directly and through the starter")
    bench_harness.print_table(results, baseline="direct")
    for name in results["names"][1:]:
        added = [(s.wall - d.wall) * 1000 for s, d in zip(results["runs"][name], results["runs"]["direct"])]
        print("added by the %s (paired per run): %s ms" % (name, bench_harness.spread(added, "%.2f")))


def timed_update(build, work, server_port, keys, index):
    prefix = os.path.join(work, "update-%d" % index)
    root, version = install(build, prefix, os.path.join(build, "tests", "kelvarin-launcher-e2e"), keys)
    child = subprocess.Popen([os.path.join(build, "tests", "kelvarin-self-update-child"), root + "/", version,
                              str(server_port), keys, os.path.join(prefix, "cache") + "/"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             env=dict(os.environ, XDG_DATA_HOME=os.path.join(prefix, "data")))
    seen = {}
    for line in child.stdout:
        for step in ("fetched", "qualified", "active"):
            if re.match(r"Launcher update: [0-9.]+ %s$" % step, line.strip()):
                seen[step] = time.monotonic()
    if child.wait() != 0 or len(seen) != 3:
        sys.exit("the self-update did not finish: %s" % seen)
    shutil.rmtree(prefix)
    return {"self_test": seen["qualified"] - seen["fetched"], "switch": seen["active"] - seen["qualified"],
            "fetched_to_active": seen["active"] - seen["fetched"]}


def package_bytes(root, package_type):
    with open(os.path.join(root, "www", "kelvarin", "packages", package_type + "-release.txt"), "rb") as f:
        record = f.read()
    size = int(re.search(rb"\nsize=([0-9]+)\n", record).group(1))
    return size, len(record)


def publish_launcher(root, folder, program, app_version, keys, key_file):
    os.makedirs(folder, exist_ok=True)
    shutil.copy(program, os.path.join(folder, "kelvarin-launcher"))
    with open(os.path.join(folder, "release-keys.txt"), "w") as f:
        f.write(keys + "\n")
    done = publish(root, folder, LAUNCHER_TYPE, "LAUNCHER " + app_version,
                   ["--app-version", app_version, "--key", key_file])
    if done.returncode != 0:
        sys.exit(done.stderr)


def update_figures(build, work, runs):
    key_file = os.path.join(work, "key.pem")
    keys = keygen(key_file).stdout.strip()
    root = os.path.join(work, "server")
    with open(os.path.join(build, "generated", "self_update_settings.h")) as f:
        installed = re.search(r'KELVARIN_LAUNCHER_VERSION "([0-9.]+)"', f.read()).group(1)
    major, minor, patch = installed.split(".")
    next_version = "%s.%s.%d" % (major, minor, int(patch) + 1)
    publish_launcher(root, os.path.join(work, "next"), os.path.join(build, "tests", "kelvarin-launcher-e2e-next"),
                     next_version, keys, key_file)
    test_build = package_bytes(root, LAUNCHER_TYPE)
    counter = iter(range(10 ** 6))
    with PhpBuiltinServer(root) as server:
        command = bench_harness.Command("self-update", run=lambda: timed_update(build, work, server.port, keys,
                                                                                next(counter)))
        results = bench_harness.run_benchmark([command], runs=runs,
                                              title="2. the new version from fetched to active (loopback, PHP)")
    bench_harness.print_measures(results, [bench_harness.Measure("self_test", "fetched->qualified (self-test)", 1000,
                                                                 "%.0f", "ms"),
                                           bench_harness.Measure("switch", "qualified->active", 1000, "%.1f", "ms"),
                                           bench_harness.Measure("fetched_to_active", "fetched->active", 1000,
                                                                 "%.0f", "ms")])
    stripped = os.path.join(work, "stripped", "kelvarin-launcher")
    os.makedirs(os.path.dirname(stripped))
    subprocess.run(["strip", "-o", stripped, os.path.join(build, "kelvarin-launcher")], check=True)
    publish_launcher(root, os.path.join(work, "product"), stripped, "%s.%s.%d" % (major, minor, int(patch) + 2),
                     keys, key_file)
    product = package_bytes(root, LAUNCHER_TYPE)
    print("3. bytes of a launcher update (the package, and its record)")
    print("product launcher, stripped (%d bytes unpacked): package %d bytes, record %d bytes" % (
        os.path.getsize(stripped), product[0], product[1]))
    print("test build, with debug information: package %d bytes, record %d bytes" % test_build)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--earlier-starter", help="an earlier build of the starter, measured beside this one")
    parser.add_argument("--starter-only", action="store_true", help="the start-up figures alone")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    with tempfile.TemporaryDirectory(prefix="kelvarin-self-update-bench-") as work:
        starter_figures(build, work, arguments.runs, arguments.earlier_starter)
        if arguments.starter_only:
            return
        print()
        update_figures(build, work, arguments.runs)


if __name__ == "__main__":
    main()
