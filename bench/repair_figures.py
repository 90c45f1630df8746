#!/usr/bin/env python3
"""Figures of the check of the installed game's files:

1. the time to hash an installed game of SIZE (default 2 GiB, 256 files) at full speed
   (kelvarin-bench-repair, rate unlimited), against sha256sum over the same files in the same
   run (both from the page cache: the files were just written); median of RUNS, min and max;
2. the rate the paced check keeps (64 MiB/s, the default setting) over 512 MiB, and how long
   it takes to return once told to stop;
3. the background check's effect on the frame loop: the window-test launcher under Xvfb showing
   "Nothing new" for 10 s, the CPU time of its main thread (the frame loop) and of the whole
   process, read from /proc, with the check running over the same game (a signed release.txt,
   keys given) against the same launcher without keys (no check).

    bench/repair_figures.py [BUILD_DIR] [SIZE_MIB]   (default: build 2048; needs Xvfb,
                                                      python3-cryptography; builds
                                                      kelvarin-bench-repair itself)

Prints figures only; nothing here passes or fails.
"""
import base64
import hashlib
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RUNS = 3
IDLE_SECONDS = 10
FILE_MIB = 8
PACED_MIB = 512
RATE = 64 * 1024 * 1024


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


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


def timed(argv, **kwargs):
    start = time.monotonic()
    out = subprocess.run(argv, stdout=subprocess.PIPE, check=True, **kwargs).stdout.decode()
    return time.monotonic() - start, out


def hash_figures(bench, folder, entries_file, entries):
    names = [e[0] for e in entries]
    ours, peer = [], []
    for _ in range(RUNS):
        ours.append(timed([bench, folder, entries_file, "0"])[0])
        peer.append(timed(["sha256sum", "--"] + names, cwd=folder)[0])
    total = sum(e[2] for e in entries)
    print("1. hashing %.2f GiB in %d files at full speed (page cache), load %s:" % (total / 2**30, len(entries),
                                                                                  load_average()))
    for label, times in (("launcher check", ours), ("sha256sum", peer)):
        print("   %-15s median %.2f s (min %.2f, max %.2f), %.0f MiB/s" % (
            label, statistics.median(times), min(times), max(times), total / 2**20 / statistics.median(times)))
    print("   ratio sha256sum / launcher: %.2f" % statistics.median([p / o for o, p in zip(ours, peer)]))


def paced_figures(bench, folder, entries, work):
    paced = os.path.join(work, "paced-entries")
    chosen = entries[:PACED_MIB // FILE_MIB]
    with open(paced, "w") as f:
        f.writelines("%s %d %s\n" % (e[1], e[2], e[0]) for e in chosen)
    seconds, _ = timed([bench, folder, paced, str(RATE)])
    total = sum(e[2] for e in chosen)
    print("2. paced at %d MiB/s over %d MiB: %.2f s, %.1f MiB/s kept (load %s)" % (
        RATE // 2**20, total // 2**20, seconds, total / 2**20 / seconds, load_average()))
    latencies = []
    for delay in ("1000", "2500", "4000"):
        out = timed([bench, folder, paced, str(RATE), delay])[1]
        if "stop_latency_ms=" in out:
            latencies.append(float(out.split("stop_latency_ms=")[1]))
    print("   stop to return: %s ms" % (", ".join("%.1f" % l for l in latencies) or "(the check ended first)"))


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


def idle_cpu(launcher, data_home, port, keys, work, label):
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", XDG_DATA_HOME=data_home,
               XDG_CACHE_HOME=work, TMPDIR=work, KELVARIN_TEST_UPDATE_PORT=str(port))
    if keys:
        env["KELVARIN_TEST_RELEASE_KEYS"] = keys
    log = os.path.join(work, "launcher-%s.log" % label.replace(" ", "-"))
    with open(log, "wb") as out:
        launcher_process = subprocess.Popen([launcher], env=env, stdout=out, stderr=subprocess.STDOUT)
    pid = launcher_process.pid
    while b"THE OBTAINED NEW HASH" not in open(log, "rb").read():
        time.sleep(0.1)
    time.sleep(2)  # the window and its first frames
    main_before, all_before = cpu_seconds("/proc/%d/task/%d/stat" % (pid, pid)), cpu_seconds("/proc/%d/stat" % pid)
    time.sleep(IDLE_SECONDS)
    main_after, all_after = cpu_seconds("/proc/%d/task/%d/stat" % (pid, pid)), cpu_seconds("/proc/%d/stat" % pid)
    launcher_process.terminate()
    launcher_process.wait()
    xvfb.terminate()
    xvfb.wait()
    checked = "running" if b"Installed files checked" not in open(log, "rb").read() else "ended early"
    print("   %-26s frame loop %.2f s CPU in %d s (%.1f%%), process %.2f s (%.1f%%), check %s, load %s" % (
        label, main_after - main_before, IDLE_SECONDS, 100 * (main_after - main_before) / IDLE_SECONDS,
        all_after - all_before, 100 * (all_after - all_before) / IDLE_SECONDS, checked if keys else "off",
        load_average()))


def frame_figures(build, folder_home, entries, work):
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
    print("3. the launcher on \"Nothing new\" for %d s, the check of %d files at %d MiB/s:" % (
        IDLE_SECONDS, len(entries), RATE // 2**20))
    for _ in range(2):
        idle_cpu(launcher, folder_home, server.server_address[1], base64.b64encode(raw).decode(), work,
                 "with the check")
        idle_cpu(launcher, folder_home, server.server_address[1], "", work, "without (no release keys)")
    server.shutdown()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "kelvarin-bench-repair", "kelvarin-launcher-e2e"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "bench", "kelvarin-bench-repair")
    work = tempfile.mkdtemp(prefix="kelvarin-repair-bench-")
    try:
        home = os.path.join(work, "home")
        folder = os.path.join(home, "Kelvarin")
        entries = make_game(folder, size_mib)
        entries_file = os.path.join(work, "entries")
        with open(entries_file, "w") as f:
            f.writelines("%s %d %s\n" % (e[1], e[2], e[0]) for e in entries)
        print("load before: %s, %d cores" % (load_average(), os.cpu_count()))
        hash_figures(bench, folder, entries_file, entries)
        paced_figures(bench, folder, entries, work)
        frame_figures(build, home, entries, work)
        print("load after: %s" % load_average())
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
