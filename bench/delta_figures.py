#!/usr/bin/env python3
"""Chunk delta figures: one file of SIZE (default 2 GiB) of incompressible bytes, version 2 with a
1 MiB change in place and, separately, 1 MiB inserted (everything after it moves), fetched from
the same nginx on loopback by:

    launcher   kelvarin-bench-update on the worker's path (the release's chunk store; version 1's
               chunk index installed beside release.txt, as a chunk update leaves it)
    zsync      zsync 0.6 against zsyncmake's control file (multi-range requests)
    casync     casync extract from a chunk store and blob index (64 KiB chunks), seeded by version 1
    xdelta3    curl of an xdelta3 patch between the two versions, then xdelta3 -d
    cp         cp of the 2 GiB file on the same disk (what a local rebuild costs at least)

each timed by bench_harness (rotating order, sync, warmed page cache, the inputs read once
before each run, medians with min and max, ratios paired per run, load average), with the bytes
nginx sent ($bytes_sent, heads included) and the number of requests. Each tool's server-side
build for version 2 (chunk store, .zsync, casync store, patch) is timed once. After every run
the output must be version 2 (size, and the SHA-256 on each tool's first run).

    bench/delta_figures.py [BUILD_DIR] [--size-mib N] [--runs R] [--work DIR]
        (default: build, 2048, 3 runs, a temporary folder below /tmp, removed at the end)

Builds nothing: run `ninja -C BUILD_DIR kelvarin-bench-update kelvarin-chunk-store` first. Needs
nginx, zsync, casync, xdelta3, curl, cc and python3-cryptography. Prints figures only; nothing
here passes or fails.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "server"))
import bench_harness  # noqa: E402
import release_record  # noqa: E402
from static_nginx import StaticNginx  # noqa: E402

SOURCE = os.path.dirname(HERE)
TYPE = "win_lite"
CHANGE = 1 << 20
NAME = "game.bin"


def write_random(path, size):
    with open(path, "wb") as stream:
        left = size
        while left:
            block = min(left, 64 << 20)
            stream.write(os.urandom(block))
            left -= block


def write_version2(version1, path, kind, at):
    """version1 with CHANGE random bytes written over (in place) or inserted at offset at."""
    patch = os.urandom(CHANGE)
    with open(version1, "rb") as source, open(path, "wb") as target:
        copied = 0
        while copied < at:
            block = source.read(min(64 << 20, at - copied))
            target.write(block)
            copied += len(block)
        target.write(patch)
        if kind == "in place":
            source.seek(at + CHANGE)
        shutil.copyfileobj(source, target, 64 << 20)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(16 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def timed_build(argv, **options):
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **options)
    return time.monotonic() - start


def chunk_store(tool, source, folder):
    """(top path below the document root, top sha256, top size, build seconds)."""
    start = time.monotonic()
    output = subprocess.run([tool, folder, source], check=True, capture_output=True, text=True).stdout.split()
    return "/chunks/" + output[3], output[1], int(output[2]), time.monotonic() - start


def signed_record(key, version, file_hash, size, chunks):
    digest, top_size, top_path = chunks
    signed = (f"kelvarin-release 1\ntype={TYPE}\nversion={version}\nserial=1\nexpires=never\n"
              f"file=/unused.zip\nsize=1\nsha256={'0' * 64}\ntext=DELTA\n"
              f"chunks={digest} {top_size} {top_path}\nentry={file_hash} {size} 644 {NAME}\n").encode()
    return release_record.signed_record(signed, [key])


class Wire:
    """Runs a client under the harness and adds the bytes nginx sent it and its requests."""

    def __init__(self, nginx):
        self.nginx = nginx

    def run(self, argv, env=None):
        def measured():
            before = self.nginx.log_lines()
            measures = bench_harness.timed(argv, env, argv[0])
            with open(self.nginx.access_log) as log:
                lines = log.read().splitlines()[before:]
            measures.update(sent=sum(int(line.split()[1]) for line in lines), requests=len(lines),
                            statuses=" ".join(sorted({line.split()[0] for line in lines})))
            return measures
        return measured


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--size-mib", type=int, default=2048)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=None, help="folder for the files (removed at the end)")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    update = os.path.join(build, "bench", "kelvarin-bench-update")
    store_tool = os.path.join(build, "chunks", "kelvarin-chunk-store")
    for program in (update, store_tool):
        if not os.path.exists(program):
            sys.exit(program + " is missing: ninja -C " + build + " kelvarin-bench-update kelvarin-chunk-store")
    size = arguments.size_mib << 20
    work = tempfile.mkdtemp(prefix="kelvarin-delta-", dir=arguments.work)
    try:
        run(arguments, work, size, update, store_tool)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(arguments, work, size, update, store_tool):
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "chunks"))
    version1 = os.path.join(work, "version1.bin")
    write_random(version1, size)
    key_path = os.path.join(work, "release.pem")
    public_key = subprocess.run([sys.executable, os.path.join(SOURCE, "server/keygen"), key_path], check=True,
                                capture_output=True, text=True).stdout.strip()
    key = release_record.load_secret_key(key_path)
    v1_top = chunk_store(store_tool, version1, os.path.join(root, "chunks"))
    v1_record = signed_record(key, "1" * 32, sha256_of(version1), size, v1_top[1:3] + (v1_top[0],))
    with open(os.path.join(root, "chunks", v1_top[0].split("/")[-1]), "rb") as stream:
        v1_top_bytes = stream.read()
    v1_lists = os.path.join(root, "chunks", v1_top_bytes[48:80].hex() + ".lists")

    at = size // 2 + 12345
    for kind in ("in place", "inserted"):
        tag = kind.replace(" ", "-")
        case = os.path.join(work, tag)
        os.makedirs(case)
        version2 = os.path.join(root, tag + ".bin")
        write_version2(version1, version2, kind, at)
        v2_hash, v2_size = sha256_of(version2), os.path.getsize(version2)
        builds = {}
        top = chunk_store(store_tool, version2, os.path.join(root, "chunks"))
        builds["launcher"] = top[3]
        record_file = os.path.join(case, "record2.txt")
        with open(record_file, "wb") as stream:
            stream.write(signed_record(key, "2" * 32, v2_hash, v2_size, top[1:3] + (top[0],)))
        builds["zsync"] = timed_build(["zsyncmake", "-u", tag + ".bin", "-o", os.path.join(root, tag + ".zsync"),
                                       version2])
        builds["casync"] = timed_build(["casync", "make", "--store=" + os.path.join(root, tag + ".castr"),
                                        os.path.join(root, tag + ".caibx"), version2])
        builds["xdelta3"] = timed_build(["xdelta3", "-e", "-f", "-s", version1, version2,
                                         os.path.join(root, tag + ".vcdiff")])
        with StaticNginx(case, root, sendfile=True, access_log=True) as nginx:
            results = run_case(arguments, case, nginx, update, public_key, record_file, version1, v1_record,
                               v1_top_bytes, v1_lists, tag, v2_hash, v2_size)
        report(kind, results, builds, v2_size)
        for leftover in (version2, os.path.join(root, tag + ".castr")):
            bench_harness.remove(leftover)


def run_case(arguments, case, nginx, update, public_key, record_file, version1, v1_record, v1_top_bytes, v1_lists,
             tag, v2_hash, v2_size):
    wire = Wire(nginx)
    base = f"http://127.0.0.1:{nginx.port}/"
    home = os.path.join(case, "home")
    data = os.path.join(home, "data", "Kelvarin")
    output = os.path.join(case, "out.bin")
    checked = set()

    def launcher_installed():
        """Version 1 installed: the file (a hard link: the switch moves it aside, never writes it),
        its signed record and its chunk index."""
        bench_harness.remove(home)
        os.makedirs(data)
        os.makedirs(os.path.join(home, "cache"))
        os.link(version1, os.path.join(data, NAME))
        for name, content in [("release.txt", v1_record), ("release-floor.txt", v1_record), ("version.md5", b"1" * 32),
                              ("release-chunks.top", v1_top_bytes)]:
            with open(os.path.join(data, name), "wb") as stream:
                stream.write(content)
        shutil.copyfile(v1_lists, os.path.join(data, "release-chunks.lists"))

    def no_output():
        bench_harness.remove(output)
        bench_harness.remove(output + ".zs-old")
        bench_harness.remove(os.path.join(case, "patch.vcdiff"))

    def is_version2(path):
        def check(name):
            if not os.path.exists(path) or os.path.getsize(path) != v2_size:
                return f"{name} left no file of version 2's size"
            if name not in checked:
                checked.add(name)
                if sha256_of(path) != v2_hash:
                    return f"{name} left another file than version 2"
            return None
        return check

    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    patch = os.path.join(case, "patch.vcdiff")
    commands = [
        bench_harness.Command("launcher", run=wire.run([update, "http://127.0.0.1", str(nginx.port), TYPE, public_key,
                                                         record_file, "incremental"], env),
                              prepare=launcher_installed, check=is_version2(os.path.join(data, NAME)),
                              output=os.path.join(data, NAME), output_bytes=v2_size),
        bench_harness.Command("zsync", run=wire.run(["zsync", "-q", "-i", version1, "-o", output,
                                                      base + tag + ".zsync"]),
                              prepare=no_output, check=is_version2(output), output=output, output_bytes=v2_size),
        bench_harness.Command("casync", run=wire.run(["casync", "extract", "--store=" + base + tag + ".castr",
                                                       "--seed=" + version1, base + tag + ".caibx", output]),
                              prepare=no_output, check=is_version2(output), output=output, output_bytes=v2_size),
        bench_harness.Command("xdelta3", run=wire.run(["sh", "-c", f'curl -sf -o "$1" "$2" && xdelta3 -d -f -s "$3" "$1" "$4"',
                                                        "xdelta3", patch, base + tag + ".vcdiff", version1, output]),
                              prepare=no_output, check=is_version2(output), output=output, output_bytes=v2_size),
        bench_harness.Command("cp", run=wire.run(["cp", version1, output]), prepare=no_output, output=output,
                              output_bytes=v2_size),
    ]
    return bench_harness.run_benchmark(commands, runs=arguments.runs, inputs=[version1],
                                       title=f"{tag}: 1 MiB changed in a {v2_size}-byte file")


def report(kind, results, builds, size):
    measure = bench_harness.Measure
    bench_harness.print_measures(results, [
        measure("sent", "on the wire", 1 / 1e6, "%.3f", "MB"), measure("requests", "requests", 1, "%.0f"),
        measure("wall", "wall", 1, "%.2f", "s"), measure("max_rss_kib", "peak RSS", 1 / 1024, "%.1f", "MiB")])
    for name in ("zsync", "casync", "xdelta3"):
        bench_harness.print_ratio(results, name, "launcher", "sent")
    bench_harness.print_ratio(results, "launcher", "cp", "wall")
    sent = statistics.median(r.sent for r in results["runs"]["launcher"])
    print(f"{kind}: launcher on the wire {sent / (1 << 20):.3f} MiB (goal at most 1.20 MiB)")
    print(f"{kind}: server-side build of version 2, one run each: " +
          ", ".join(f"{name} {seconds:.1f} s" for name, seconds in builds.items()))


if __name__ == "__main__":
    main()
