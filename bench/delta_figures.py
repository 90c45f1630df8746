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
    cp+sync    the same, then the copy flushed (sync FILE), as the launcher's install flushes its
               staging before the switch

each timed by bench_harness (rotating order, sync, warmed page cache, the inputs read once
before each run, medians with min and max, ratios paired per run, load average), with the bytes
nginx sent ($bytes_sent, heads included) and the number of requests. Each tool's server-side
build for version 2 (chunk store, .zsync, casync store, patch) is timed once. After every run
the output must be version 2 (size, and the SHA-256 on each tool's first run). The launcher's
bytes are split by what it fetched (top index, group lists, pack) and set against the least an
update can fetch: the chunks version 2 holds and version 1 does not, packed, and the group
lists that differ (bench/chunk_stores.py).

With --corpus, a patch corpus instead: a game of about SIZE (default 1024 MiB) over 200 files,
part incompressible and part text-like, and a version 2 that changes 5% of its bytes over 30
files (edits in place, inserted and deleted); only the launcher runs, and the figures are its
bytes on the wire against the changed chunks' packed size, and the index it fetched against
the size of the install.

    bench/delta_figures.py [BUILD_DIR] [--size-mib N] [--runs R] [--work DIR] [--corpus]
                           [--tools launcher,zsync,...] [--cases "in place,inserted"]
        (default: build, 2048 (1024 with --corpus), 5 runs, a temporary folder below /tmp,
        removed at the end, every tool, both cases)

Builds nothing: run `ninja -C BUILD_DIR kelvarin-bench-update kelvarin-chunk-store` first. Needs
nginx, zsync, casync, xdelta3, curl, cc and python3-cryptography (--corpus: nginx, cc and
python3-cryptography). Prints figures only; nothing
here passes or fails.
"""
import argparse
import hashlib
import os
import random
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
import chunk_stores  # noqa: E402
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


def chunk_store(tool, sources, folder):
    """(top path below the document root, top sha256, top size, build seconds) of the store of
    sources (a path or a list of them)."""
    start = time.monotonic()
    sources = [sources] if isinstance(sources, str) else sources
    output = subprocess.run([tool, folder] + sources, check=True, capture_output=True, text=True).stdout.split()
    return "/chunks/" + output[3], output[1], int(output[2]), time.monotonic() - start


def signed_record(key, version, entries, chunks):
    """entries: (sha256 hex, size, name) of every file."""
    digest, top_size, top_path = chunks
    lines = "".join(f"entry={file_hash} {size} 644 {name}\n" for file_hash, size, name in entries)
    signed = (f"kelvarin-release 1\ntype={TYPE}\nversion={version}\nserial=1\nexpires=never\n"
              f"file=/unused.zip\nsize=1\nsha256={'0' * 64}\ntext=DELTA\n"
              f"chunks={digest} {top_size} {top_path}\n{lines}").encode()
    return release_record.signed_record(signed, [key])


STORE_PARTS = (".top", ".lists", ".pack")


class Wire:
    """Runs a client under the harness and adds the bytes nginx sent it and its requests, in all
    and by the store file they came from (top, lists, pack: heads included)."""

    def __init__(self, nginx):
        self.nginx = nginx

    def run(self, argv, env=None):
        def measured():
            before = self.nginx.log_lines()
            measures = bench_harness.timed(argv, env, argv[0])
            with open(self.nginx.access_log) as log:
                lines = [line.split() for line in log.read().splitlines()[before:]]
            measures.update(sent=sum(int(line[1]) for line in lines), requests=len(lines),
                            statuses=" ".join(sorted({line[0] for line in lines})))
            for part in STORE_PARTS:
                measures["sent" + part] = sum(int(line[1]) for line in lines if line[2].endswith(part))
            return measures
        return measured


def installed_state(home, files, records, index):
    """Version 1 installed in home's data folder: files [(path, name)] hard linked (the switch
    moves an installed file aside, never writes it), records [(name, bytes)], and the chunk
    index (top bytes, lists path) as a chunk update leaves it."""
    data = os.path.join(home, "data", "Kelvarin")
    bench_harness.remove(home)
    os.makedirs(data)
    os.makedirs(os.path.join(home, "cache"))
    for path, name in files:
        os.link(path, os.path.join(data, name))
    for name, content in records + [("release-chunks.top", index[0])]:
        with open(os.path.join(data, name), "wb") as stream:
            stream.write(content)
    shutil.copyfile(index[1], os.path.join(data, "release-chunks.lists"))


def store_index(root, top):
    """(the top index's bytes, the path of its lists file) of a store written below root."""
    with open(os.path.join(root, top.lstrip("/")), "rb") as stream:
        top_bytes = stream.read()
    return top_bytes, os.path.join(root, "chunks", top_bytes[48:80].hex() + ".lists")


def launcher_env(home):
    return dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))


def print_breakdown(runs, least):
    """The launcher's bytes by store file, medians, against the least an update could fetch."""
    median = {key: statistics.median(r.measures[key] for r in runs) for key in ["sent"] + ["sent" + p for p in STORE_PARTS]}
    print(f"launcher by store file (medians, heads included): top {median['sent.top']:,.0f} B, "
          f"group lists {median['sent.lists']:,.0f} B, pack {median['sent.pack']:,.0f} B, "
          f"other {median['sent'] - sum(median['sent' + p] for p in STORE_PARTS):,.0f} B")
    print(f"least an update fetches: {least['changed_chunks']} new chunks packed {least['chunks']:,} B, "
          f"{least['changed_groups']} changed group lists {least['lists']:,} B, top index {least['top']:,} B")
    print(f"pack fetched / new chunks packed: {median['sent.pack'] / max(least['chunks'], 1):.4f}; "
          f"lists fetched / changed lists: {median['sent.lists'] / max(least['lists'], 1):.4f}")
    return median


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--size-mib", type=int, default=None)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=None, help="folder for the files (removed at the end)")
    parser.add_argument("--corpus", action="store_true", help="the patch corpus in place of one file")
    parser.add_argument("--tools", default=None, help="comma-separated names of the tools to run (default: all)")
    parser.add_argument("--cases", default="in place,inserted", help="comma-separated: in place, inserted")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    update = os.path.join(build, "bench", "kelvarin-bench-update")
    store_tool = os.path.join(build, "chunks", "kelvarin-chunk-store")
    for program in (update, store_tool):
        if not os.path.exists(program):
            sys.exit(program + " is missing: ninja -C " + build + " kelvarin-bench-update kelvarin-chunk-store")
    size = (arguments.size_mib or (1024 if arguments.corpus else 2048)) << 20
    work = tempfile.mkdtemp(prefix="kelvarin-delta-", dir=arguments.work)
    try:
        (run_corpus if arguments.corpus else run)(arguments, work, size, update, store_tool)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def new_key(work):
    key_path = os.path.join(work, "release.pem")
    public_key = subprocess.run([sys.executable, os.path.join(SOURCE, "server/keygen"), key_path], check=True,
                                capture_output=True, text=True).stdout.strip()
    return release_record.load_secret_key(key_path), public_key


def run(arguments, work, size, update, store_tool):
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "chunks"))
    version1 = os.path.join(work, "version1.bin")
    write_random(version1, size)
    key, public_key = new_key(work)
    v1_top = chunk_store(store_tool, version1, os.path.join(root, "chunks"))
    v1_record = signed_record(key, "1" * 32, [(sha256_of(version1), size, NAME)], v1_top[1:3] + (v1_top[0],))
    v1_index = store_index(root, v1_top[0])
    v1_store = chunk_stores.Store(os.path.join(root, "chunks"), os.path.basename(v1_top[0]))

    at = size // 2 + 12345
    for kind in arguments.cases.split(","):
        tag = kind.replace(" ", "-")
        case = os.path.join(work, tag)
        os.makedirs(case)
        version2 = os.path.join(root, tag + ".bin")
        write_version2(version1, version2, kind, at)
        v2_hash, v2_size = sha256_of(version2), os.path.getsize(version2)
        builds = {}
        top = chunk_store(store_tool, version2, os.path.join(root, "chunks"))
        builds["launcher"] = top[3]
        least = chunk_stores.least_cost(v1_store, chunk_stores.Store(os.path.join(root, "chunks"),
                                                                     os.path.basename(top[0])))
        record_file = os.path.join(case, "record2.txt")
        with open(record_file, "wb") as stream:
            stream.write(signed_record(key, "2" * 32, [(v2_hash, v2_size, NAME)], top[1:3] + (top[0],)))
        tools = arguments.tools.split(",") if arguments.tools else ["zsync", "casync", "xdelta3"]
        if "zsync" in tools:
            builds["zsync"] = timed_build(["zsyncmake", "-u", tag + ".bin", "-o",
                                           os.path.join(root, tag + ".zsync"), version2])
        if "casync" in tools:
            builds["casync"] = timed_build(["casync", "make", "--store=" + os.path.join(root, tag + ".castr"),
                                            os.path.join(root, tag + ".caibx"), version2])
        if "xdelta3" in tools:
            builds["xdelta3"] = timed_build(["xdelta3", "-e", "-f", "-s", version1, version2,
                                             os.path.join(root, tag + ".vcdiff")])
        with StaticNginx(case, root, sendfile=True, access_log=True) as nginx:
            results = run_case(arguments, case, nginx, update, public_key, record_file, version1, v1_record,
                               v1_index, tag, v2_hash, v2_size)
        report(kind, results, builds, least)
        for leftover in (version2, os.path.join(root, tag + ".castr")):
            bench_harness.remove(leftover)


def run_case(arguments, case, nginx, update, public_key, record_file, version1, v1_record, v1_index, tag, v2_hash,
             v2_size):
    wire = Wire(nginx)
    base = f"http://127.0.0.1:{nginx.port}/"
    home = os.path.join(case, "home")
    data = os.path.join(home, "data", "Kelvarin")
    output = os.path.join(case, "out.bin")
    checked = set()

    def launcher_installed():
        installed_state(home, [(version1, NAME)], [("release.txt", v1_record), ("release-floor.txt", v1_record),
                                                   ("version.md5", b"1" * 32)], v1_index)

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

    env = launcher_env(home)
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
        bench_harness.Command("cp+sync", run=wire.run(["sh", "-c", 'cp "$1" "$2" && sync "$2"', "cp", version1, output]),
                              prepare=no_output, output=output, output_bytes=v2_size),
    ]
    if arguments.tools:
        commands = [command for command in commands if command.name in arguments.tools.split(",")]
    return bench_harness.run_benchmark(commands, runs=arguments.runs, inputs=[version1],
                                       title=f"{tag}: 1 MiB changed in a {v2_size}-byte file")


CORPUS_FILES = 200
CORPUS_CHANGED = 30
CORPUS_SHARE = 0.05
# Text-like bytes: random bytes mapped onto 16 symbols (4 bits of content each, about half
# what zstd keeps), where a game's scripts, levels and tables lie beside packed assets.
TEXT = bytes.maketrans(bytes(range(256)), b"etaoinshrdlu \n.,"[:16] * 16)


def corpus_bytes(rng, size):
    """size bytes in 256 KiB stretches, each packed-asset-like (random) or text-like."""
    parts = []
    while size > 0:
        block = min(size, 256 << 10)
        raw = os.urandom(block)
        parts.append(raw if rng.random() < 0.6 else raw.translate(TEXT))
        size -= block
    return b"".join(parts)


def corpus_sizes(rng, total):
    """CORPUS_FILES sizes spread evenly on a log scale from 64 KiB to 64 MiB, scaled to total."""
    raw = [2 ** rng.uniform(16, 26) for _ in range(CORPUS_FILES)]
    return [max(1, int(size * total / sum(raw))) for size in raw]


def edit_corpus_file(rng, content, change):
    """content with change bytes edited: two to four edits, each in place, inserted or deleted
    (deleted bytes count to the change, fetch nothing). Returns (new content, bytes written)."""
    edits = rng.randint(2, 4)
    written = 0
    for i in range(edits):
        size = change // edits
        kind = rng.choice(("in place", "in place", "inserted", "deleted"))
        at = rng.randrange(0, max(1, len(content) - size))
        if kind == "deleted":
            content = content[:at] + content[at + size:]
            continue
        patch = corpus_bytes(rng, size)
        content = content[:at] + patch + content[at + (size if kind == "in place" else 0):]
        written += size
    return content, written


def run_corpus(arguments, work, size, update, store_tool):
    rng = random.Random(25)
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "chunks"))
    v1_files, v2_files = [], []
    for index, file_size in enumerate(corpus_sizes(rng, size)):
        name = f"pak_{index:03}.bin"
        path = os.path.join(work, "v1", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(corpus_bytes(rng, file_size))
        v1_files.append((path, name))
    total = sum(os.path.getsize(path) for path, _ in v1_files)
    large = sorted(range(len(v1_files)), key=lambda i: os.path.getsize(v1_files[i][0]))[len(v1_files) // 2:]
    changed = set(rng.sample(large, CORPUS_CHANGED))
    weights = {i: os.path.getsize(v1_files[i][0]) for i in changed}
    written = 0
    for i, (path, name) in enumerate(v1_files):
        if i not in changed:
            v2_files.append((path, name))
            continue
        with open(path, "rb") as stream:
            content = stream.read()
        change = int(total * CORPUS_SHARE * weights[i] / sum(weights.values()))
        content, bytes_written = edit_corpus_file(rng, content, change)
        written += bytes_written
        v2_path = os.path.join(work, "v2", name)
        os.makedirs(os.path.dirname(v2_path), exist_ok=True)
        with open(v2_path, "wb") as stream:
            stream.write(content)
        v2_files.append((v2_path, name))
    key, public_key = new_key(work)
    chunks = os.path.join(root, "chunks")
    v1_top = chunk_store(store_tool, [path for path, _ in v1_files], chunks)
    v2_top = chunk_store(store_tool, [path for path, _ in v2_files], chunks)
    entries = {tag: [(sha256_of(path), os.path.getsize(path), name) for path, name in files]
               for tag, files in (("v1", v1_files), ("v2", v2_files))}
    v1_record = signed_record(key, "1" * 32, entries["v1"], v1_top[1:3] + (v1_top[0],))
    record_file = os.path.join(work, "record2.txt")
    with open(record_file, "wb") as stream:
        stream.write(signed_record(key, "2" * 32, entries["v2"], v2_top[1:3] + (v2_top[0],)))
    least = chunk_stores.least_cost(chunk_stores.Store(chunks, os.path.basename(v1_top[0])),
                                    chunk_stores.Store(chunks, os.path.basename(v2_top[0])))
    v1_index = store_index(root, v1_top[0])
    home = os.path.join(work, "home")
    data = os.path.join(home, "data", "Kelvarin")
    changed_v2 = [(path, name, file_hash) for (path, name), (file_hash, _, _) in zip(v2_files, entries["v2"])
                  if name in {v1_files[i][1] for i in changed}]
    checked = []

    def installed():
        installed_state(home, v1_files, [("release.txt", v1_record), ("release-floor.txt", v1_record),
                                         ("version.md5", b"1" * 32)], v1_index)

    def is_version2(name):
        for path, file_name, file_hash in changed_v2:
            there = os.path.join(data, file_name)
            if not os.path.exists(there) or os.path.getsize(there) != os.path.getsize(path):
                return f"{name} left {file_name} at another size than version 2's"
            if not checked and sha256_of(there) != file_hash:
                return f"{name} left {file_name} another file than version 2's"
        checked.append(True)
        return None

    with StaticNginx(work, root, sendfile=True, access_log=True) as nginx:
        command = bench_harness.Command(
            "launcher", run=Wire(nginx).run([update, "http://127.0.0.1", str(nginx.port), TYPE, public_key, record_file,
                                             "incremental"], launcher_env(home)),
            prepare=installed, check=is_version2, output=os.path.join(data, "x"),
            output_bytes=sum(os.path.getsize(path) for path, _, _ in changed_v2))
        results = bench_harness.run_benchmark([command], runs=arguments.runs,
                                              title=f"patch corpus: {CORPUS_FILES} files, {total:,} bytes")
    measure = bench_harness.Measure
    bench_harness.print_measures(results, [
        measure("sent", "on the wire", 1 / 1e6, "%.3f", "MB"), measure("requests", "requests", 1, "%.0f"),
        measure("wall", "wall", 1, "%.2f", "s"), measure("max_rss_kib", "peak RSS", 1 / 1024, "%.1f", "MiB")])
    print(f"version 2: {CORPUS_CHANGED} of {CORPUS_FILES} files changed, {written:,} bytes written by edits "
          f"({written / total:.2%} of the install), deletions beside them")
    median = print_breakdown(results["runs"]["launcher"], least)
    index = median["sent.top"] + median["sent.lists"]
    print(f"corpus: on the wire / changed chunks packed: {median['sent'] / least['chunks']:.4f} (goal at most 1.05 "
          f"plus the index); pack fetched / changed chunks packed: {median['sent.pack'] / least['chunks']:.4f}")
    print(f"corpus: index fetched {index:,.0f} B = {index / total:.4%} of the install (goal under 0.1%)")


def report(kind, results, builds, least):
    measure = bench_harness.Measure
    bench_harness.print_measures(results, [
        measure("sent", "on the wire", 1 / 1e6, "%.3f", "MB"), measure("requests", "requests", 1, "%.0f"),
        measure("wall", "wall", 1, "%.2f", "s"), measure("max_rss_kib", "peak RSS", 1 / 1024, "%.1f", "MiB")])
    for name in ("zsync", "casync", "xdelta3"):
        if name in results["names"]:
            bench_harness.print_ratio(results, name, "launcher", "sent")
    for name in ("cp", "cp+sync"):
        if name in results["names"]:
            bench_harness.print_ratio(results, "launcher", name, "wall")
    median = print_breakdown(results["runs"]["launcher"], least)
    print(f"{kind}: launcher on the wire {median['sent'] / (1 << 20):.3f} MiB (goal at most 1.20 MiB)")
    print(f"{kind}: server-side build of version 2, one run each: " +
          ", ".join(f"{name} {seconds:.1f} s" for name, seconds in builds.items()))


if __name__ == "__main__":
    main()
