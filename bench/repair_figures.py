#!/usr/bin/env python3
"""Figures of the check of the installed game's files, each figure a bench_harness benchmark
(rotating order, sync and the inputs read once before each run, medians with min and max,
ratios paired per repetition, the machine's load beside them):

1. the time to hash an installed game of SIZE (default 2 GiB, 256 files) at full speed
   (kelvarin-bench-repair, rate unlimited), against sha256sum over the same files (both from
   the page cache: the files are read once before each run);
2. the rate the paced check keeps (64 MiB/s, the default setting) over 512 MiB (or the whole
   game, if smaller), and how long it takes to return once told to stop at 1/8, 5/16 and 1/2
   of the paced check's expected time (1, 2.5 and 4 s over 512 MiB);
3. the background check's effect on the frame loop: the window-test launcher under Xvfb showing
   "Nothing new" for IDLE seconds, the CPU time of its main thread (the frame loop) and of the
   whole process, read from /proc, with the check running over the same game (a signed
   release.txt, keys given) against the same launcher without keys (no check).

    bench/repair_figures.py [BUILD_DIR] [SIZE_MIB] [--runs R] [--idle-seconds S]
        (default: build, 2048, 5 runs, 10 s; needs Xvfb, sha256sum, cc, python3-cryptography;
        builds kelvarin-bench-repair and kelvarin-launcher-e2e itself)

Prints figures only; nothing here passes or fails.
"""
import argparse
import base64
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_harness  # noqa: E402
import window_figures as window  # noqa: E402  (Xvfb, stop)

IDLE_SECONDS = 10
FILE_MIB = 8
PACED_MIB = 512
RATE = 64 * 1024 * 1024
STOP_POINTS = (0.125, 0.3125, 0.5)  # of the paced check's expected time


def make_game(folder, size_mib):
    """FILE_MIB-MiB files of random bytes below folder; returns their entry lines, sorted."""
    entries = []
    for i in range(size_mib // FILE_MIB):
        name = "data/pack%02d/file%04d.bin" % (i // 64, i)
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        content = os.urandom(FILE_MIB * 1024 * 1024)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        entries.append((name, hashlib.sha256(content).hexdigest(), len(content)))
    return sorted(entries, key=lambda e: e[0].encode())


def hash_figures(bench, folder, entries_file, entries, runs):
    paths = [os.path.join(folder, e[0]) for e in entries]
    commands = [bench_harness.Command("launcher check", [bench, folder, entries_file, "0"]),
                bench_harness.Command("sha256sum", ["sha256sum", "--"] + paths)]
    total = sum(e[2] for e in entries)
    results = bench_harness.run_benchmark(commands, runs=runs, inputs=paths, title=(
        "1. hashing %.2f GiB in %d files at full speed (page cache)" % (total / 2**30, len(entries))))
    bench_harness.print_table(results, baseline="launcher check", size_bytes=total)


def program_figures(argv):
    """A run of kelvarin-bench-repair: the harness's measures and the key=value pairs it prints."""
    measures, output = bench_harness.timed(argv, name="kelvarin-bench-repair", capture=True)
    printed = dict(pair.split("=", 1) for pair in output.split() if "=" in pair)
    return measures, printed


def paced_run(bench, folder, paced):
    def run():
        measures, printed = program_figures([bench, folder, paced, str(RATE)])
        measures["rate"] = int(printed["bytes"]) / 2**20 / measures["wall"]
        return measures
    return run


def stop_run(bench, folder, paced, delay_ms):
    def run():
        _, printed = program_figures([bench, folder, paced, str(RATE), str(delay_ms)])
        # A check that ended before the stop has no latency to show.
        return {"stop_latency": float(printed.get("stop_latency_ms", "nan"))}
    return run


def paced_figures(bench, folder, entries, work, runs):
    paced = os.path.join(work, "paced-entries")
    chosen = entries[:PACED_MIB // FILE_MIB]
    with open(paced, "w") as f:
        f.writelines("%s %d %s\n" % (e[1], e[2], e[0]) for e in chosen)
    total = sum(e[2] for e in chosen)
    expected_ms = total / RATE * 1000
    commands = [bench_harness.Command("paced check", run=paced_run(bench, folder, paced))]
    commands += [bench_harness.Command("stop after %.0f ms" % (expected_ms * point),
                                       run=stop_run(bench, folder, paced, int(expected_ms * point)))
                 for point in STOP_POINTS]
    results = bench_harness.run_benchmark(commands, runs=runs, inputs=[os.path.join(folder, e[0]) for e in chosen],
                                          title="2. paced at %d MiB/s over %d MiB, and stopped part way"
                                          % (RATE // 2**20, total // 2**20))
    measure = bench_harness.Measure
    bench_harness.print_measures(results, [measure("wall", "wall", 1, "%.2f", "s"),
                                           measure("rate", "kept", 1, "%.1f", "MiB/s"),
                                           measure("stop_latency", "stop to return", 1, "%.1f", "ms")])


def signed_record(entries, key):
    version = hashlib.md5(b"bench release").hexdigest()
    body = ("kelvarin-release 1\ntype=win_lite\nversion=%s\nserial=1\nexpires=never\n"
            "file=/kelvarin/packages/win_lite-%s.zip\nsize=1\nsha256=%s\ntext=BENCH\n" % (version, version, "0" * 64))
    body += "".join("entry=%s %d 644 %s\n" % (e[1], e[2], e[0]) for e in entries)
    signature = base64.b64encode(key.sign(body.encode())).decode()
    return version, body + "signature=" + signature + "\n"


def serve(answers):
    class Answers(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            action = self.path.split("action=")[-1].split("&")[0]
            body = answers.get(action, "").encode()
            self.send_response(200 if action in answers else 404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answers)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def cpu_seconds(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_run(launcher, data_home, port, keys, work, label, idle_seconds):
    """A run: the launcher's frame loop and whole process CPU shares over idle_seconds on
    "Nothing new", and whether the check was still running at the end (1) or not (0)."""
    def run():
        xvfb, display = window.start_xvfb()
        env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", XDG_DATA_HOME=data_home,
                   XDG_CACHE_HOME=work, TMPDIR=work, KELVARIN_TEST_UPDATE_PORT=str(port))
        if keys:
            env["KELVARIN_TEST_RELEASE_KEYS"] = keys
        log = os.path.join(work, "launcher-%s.log" % label.split()[0])
        try:
            with open(log, "wb") as out:
                launcher_process = subprocess.Popen([launcher], env=env, stdout=out, stderr=subprocess.STDOUT)
            try:
                pid = launcher_process.pid
                deadline = time.monotonic() + 60
                while b"THE OBTAINED NEW HASH" not in open(log, "rb").read():
                    if time.monotonic() > deadline or launcher_process.poll() is not None:
                        sys.exit("the launcher did not finish its version check (%s)" % log)
                    time.sleep(0.1)
                time.sleep(2)  # the window and its first frames
                main_stat, all_stat = "/proc/%d/task/%d/stat" % (pid, pid), "/proc/%d/stat" % pid
                main_before, all_before = cpu_seconds(main_stat), cpu_seconds(all_stat)
                time.sleep(idle_seconds)
                main_after, all_after = cpu_seconds(main_stat), cpu_seconds(all_stat)
            finally:
                window.stop(launcher_process)
        finally:
            window.stop(xvfb)
        running = b"Installed files checked" not in open(log, "rb").read()
        return {"frame_loop": (main_after - main_before) / idle_seconds,
                "process": (all_after - all_before) / idle_seconds, "check_running": 1 if running and keys else 0}
    return run


def frame_figures(build, folder_home, entries, work, runs, idle_seconds):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    key = Ed25519PrivateKey.generate()
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    version, record = signed_record(entries, key)
    data = os.path.join(folder_home, "Kelvarin")
    with open(os.path.join(data, "release.txt"), "w") as f:
        f.write(record)
    with open(os.path.join(data, "version.md5"), "w") as f:
        f.write(version)
    server = serve({"md5": version, "text": "BENCH", "release": record})
    launcher = os.path.join(build, "tests", "kelvarin-launcher-e2e")
    port = server.server_address[1]
    keys = base64.b64encode(raw).decode()
    try:
        commands = [bench_harness.Command(label, run=idle_run(launcher, folder_home, port, given, work, label,
                                                              idle_seconds), inputs=[launcher])
                    for label, given in (("with the check", keys), ("without (no release keys)", ""))]
        results = bench_harness.run_benchmark(commands, runs=runs, title=(
            "3. the launcher on \"Nothing new\" for %g s, the check of %d files at %d MiB/s"
            % (idle_seconds, len(entries), RATE // 2**20)))
    finally:
        server.shutdown()
    measure = bench_harness.Measure
    bench_harness.print_measures(results, [measure("frame_loop", "frame loop", 100, "%.1f", "%core"),
                                           measure("process", "process", 100, "%.1f", "%core")],
                                 baseline="without (no release keys)")
    # Differences, not ratios: an idle launcher's share is often 0 ticks, and what the check adds
    # is the figure wanted.
    with_check, without = results["runs"]["with the check"], results["runs"]["without (no release keys)"]
    for key, label in (("frame_loop", "frame loop"), ("process", "process")):
        added = [100 * (getattr(w, key) - getattr(o, key)) for w, o in zip(with_check, without)]
        print("added by the check (paired per run): %s %s %%core" % (label, bench_harness.spread(added, "%.1f")))
    running = sum(r.check_running for r in results["runs"]["with the check"])
    print("the check was still running at the end of %d of %d runs with it" % (running, len(results["runs"]["with the check"])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("size_mib", nargs="?", type=int, default=2048)
    parser.add_argument("--runs", type=int, default=bench_harness.MIN_RUNS)
    parser.add_argument("--idle-seconds", type=float, default=IDLE_SECONDS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "kelvarin-bench-repair", "kelvarin-launcher-e2e"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "bench", "kelvarin-bench-repair")
    work = tempfile.mkdtemp(prefix="kelvarin-repair-bench-")
    try:
        home = os.path.join(work, "home")
        folder = os.path.join(home, "Kelvarin")
        entries = make_game(folder, args.size_mib)
        entries_file = os.path.join(work, "entries")
        with open(entries_file, "w") as f:
            f.writelines("%s %d %s\n" % (e[1], e[2], e[0]) for e in entries)
        hash_figures(bench, folder, entries_file, entries, args.runs)
        print()
        paced_figures(bench, folder, entries, work, args.runs)
        print()
        frame_figures(build, home, entries, work, args.runs, args.idle_seconds)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
