#!/usr/bin/env python3
"""Incremental update figures: the same signed update from version 1 to version 2 of a game of
1,000 files (about 200 MB; version 2 changes 50 files and adds 3), once as the whole package and
once through the worker's incremental path (changed entries by byte ranges), from the same nginx
on loopback, timed by bench_harness (rotating order, sync, warmed page cache, the server's
packages read once before each run, paired ratios, load average). Before each run the data
folder is put back to version 1, outside the timing; after it, the folder must hold the same
files as every other run's.

Prints each path's wall and CPU time and peak RSS (median [min - max]), the time the update
program reports itself, the bytes nginx sent (its access log's $bytes_sent) and the progress
total, and the incremental path's time and bytes over the whole package's, paired per run.

    bench/incremental_figures.py [BUILD_DIR] [--files N] [--runs R]    (default: build, 1000, 5)

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs nginx, cc and
python3-cryptography. Data lives in a temporary folder removed at the end. Prints figures only;
nothing here passes or fails.
"""
import argparse
import hashlib
import os
import random
import statistics
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_harness  # noqa: E402
from static_nginx import StaticNginx  # noqa: E402

SOURCE = os.path.dirname(HERE)
TYPE = "win_lite"


def write_file(tree, index, seed):
    name = f"data{index % 10}/file{index}" + (".exe" if index % 97 == 0 else ".bin")
    path = os.path.join(tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    generator = random.Random(seed)
    with open(path, "wb") as stream:
        stream.write(generator.randbytes(40000 + (index * 7919 % 320) * 1000))
    os.chmod(path, 0o755 if index % 97 == 0 else 0o644)


def publish(root, tree, key, text):
    subprocess.run([sys.executable, os.path.join(SOURCE, "server/publish"), "--root", root, "--type", TYPE,
                    "--text", text, "--key", key, tree], check=True, stdout=subprocess.DEVNULL)
    record = os.path.join(root, "www/kelvarin/packages", TYPE + "-release.txt")
    with open(record, "rb") as stream:
        return stream.read()


def environment(home):
    return dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))


def update_argv(program, port, public_key, record_file, mode):
    return [program, "http://127.0.0.1", str(port), TYPE, public_key, record_file, mode]


def update_run(argv, home, nginx):
    """One run of the update program: the harness's wall, CPU and peak RSS, the seconds it
    reports, its progress total and the bytes nginx sent it."""
    def run():
        before = nginx.log_lines()
        measures, output = bench_harness.timed(argv, environment(home), argv[-1] + " update", capture=True)
        figures = dict(line.split(" ", 1) for line in output.splitlines() if line.startswith(("seconds ", "needed ")))
        sent, statuses = nginx.sent_since(before)
        measures.update(reported=float(figures["seconds"]), needed=int(figures["needed"]), sent=sent,
                        statuses=" ".join(statuses))
        return measures
    return run


def digests(folder):
    found = {}
    for current, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(current, name)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, folder)] = (hashlib.sha256(stream.read()).hexdigest(),
                                                        os.stat(path).st_mode & 0o777)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    arguments = parser.parse_args()
    program = os.path.join(os.path.abspath(arguments.build), "bench", "kelvarin-bench-update")
    if not os.path.exists(program):
        sys.exit(program + " is missing: ninja -C " + arguments.build + " kelvarin_bench_programs")
    with tempfile.TemporaryDirectory(prefix="kelvarin-incremental-") as work:
        key = os.path.join(work, "release.pem")
        public_key = subprocess.run([sys.executable, os.path.join(SOURCE, "server/keygen"), key], check=True,
                                    capture_output=True, text=True).stdout.strip()
        tree, root = os.path.join(work, "game"), os.path.join(work, "server")
        for index in range(arguments.files):
            write_file(tree, index, index)
        records = [publish(root, tree, key, "VERSION 1")]
        for index in range(0, arguments.files, 20):
            write_file(tree, index, index + 100000)
        for index in range(arguments.files, arguments.files + 3):
            write_file(tree, index, index)
        records.append(publish(root, tree, key, "VERSION 2"))
        record_files = []
        for number, record in enumerate(records, 1):
            record_files.append(os.path.join(work, f"record{number}.txt"))
            with open(record_files[-1], "wb") as stream:
                stream.write(record)
        package_size = int(next(line for line in records[1].decode().splitlines() if line.startswith("size="))[5:])
        packages = os.path.join(root, "www", "kelvarin", "packages")
        served = [os.path.join(packages, name) for name in sorted(os.listdir(packages))]

        tmp = os.path.join(work, "nginx")
        os.makedirs(tmp)
        with StaticNginx(tmp, os.path.join(root, "www"), sendfile=False, access_log=True) as nginx:
            version1 = os.path.join(work, "version1")
            bench_harness.timed(update_argv(program, nginx.port, public_key, record_files[0], "whole"),
                                environment(version1), "the version 1 install")
            reference = {}

            def commands_for(mode):
                home = os.path.join(work, mode)

                def back_to_version1():
                    bench_harness.remove(home)
                    shutil.copytree(os.path.join(version1, "data"), os.path.join(home, "data"))

                def same_files(name):
                    found = digests(os.path.join(home, "data"))
                    first = reference.setdefault("first", (name, found))
                    return None if found == first[1] else "left other files than " + first[0]

                argv = update_argv(program, nginx.port, public_key, record_files[1], mode)
                return bench_harness.Command(mode, run=update_run(argv, home, nginx), prepare=back_to_version1,
                                             check=same_files, output=home, output_bytes=package_size)

            results = bench_harness.run_benchmark(
                [commands_for("whole"), commands_for("incremental")], runs=arguments.runs, inputs=served,
                title=f"update from version 1 to 2: package {package_size} bytes, {arguments.files} files; "
                      f"version 2 changes {len(range(0, arguments.files, 20))} and adds 3")

    measure = bench_harness.Measure
    bench_harness.print_measures(results, [
        measure("wall", "wall", 1, "%.3f", "s"), measure("cpu", "cpu", 1, "%.3f", "s"),
        measure("reported", "reported", 1, "%.3f", "s"), measure("sent", "served", 1, "%.0f", "bytes"),
        measure("needed", "progress total", 1, "%.0f"), measure("max_rss_kib", "peak RSS", 1 / 1024, "%.1f", "MiB")])
    for mode in ("whole", "incremental"):
        print(f"{mode}: statuses served {' '.join(sorted({r.statuses for r in results['runs'][mode]}))}")
    for key in ("wall", "reported", "sent"):
        bench_harness.print_ratio(results, "incremental", "whole", key)
    sent = statistics.median(r.sent for r in results["runs"]["incremental"])
    print(f"incremental bytes served: {100 * sent / package_size:.2f}% of the package; "
          "every run left the same files")


if __name__ == "__main__":
    main()
