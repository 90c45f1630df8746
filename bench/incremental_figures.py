#!/usr/bin/env python3
"""Incremental update figures: the same signed update from version 1 to version 2 of a game of
1,000 files (about 200 MB; version 2 changes 50 files and adds 3), once as the whole package and
once through the worker's incremental path (changed entries by byte ranges), from the same nginx
on loopback in the same run. Prints each run's wall time and the bytes nginx sent (its access
log's $bytes_sent), their ratios, and the machine's load average beside them.

    bench/incremental_figures.py [BUILD_DIR] [--files N]    (default: build, 1000)

Builds nothing: run `ninja -C BUILD_DIR kelvarin_bench_programs` first. Needs nginx and
python3-cryptography. Data lives in a temporary folder removed at the end. Prints figures only;
nothing here passes or fails.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
from loopback import free_port, wait_for_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TYPE = "win_lite"

NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format sent '$status $bytes_sent';
    access_log {tmp}/access.log sent;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
"""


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


def served_since(log, lines_before):
    with open(log) as stream:
        lines = stream.read().splitlines()[lines_before:]
    return sum(int(line.split()[1]) for line in lines), [line.split()[0] for line in lines]


def log_lines(log):
    with open(log) as stream:
        return len(stream.read().splitlines())


def update(program, port, public_key, record_file, mode, home):
    environment = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    result = subprocess.run([program, "http://127.0.0.1", str(port), TYPE, public_key, record_file, mode],
                            env=environment, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"the {mode} update failed:\n{result.stdout[-3000:]}")
    figures = dict(line.split(" ", 1) for line in result.stdout.splitlines()
                   if line.startswith(("seconds ", "needed ")))
    return float(figures["seconds"]), int(figures["needed"]), result.stdout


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
    arguments = parser.parse_args()
    program = os.path.join(os.path.abspath(arguments.build), "bench", "kelvarin-bench-update")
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

        tmp = os.path.join(work, "nginx")
        os.makedirs(tmp)
        port = free_port()
        with open(os.path.join(tmp, "nginx.conf"), "w") as stream:
            stream.write(NGINX_CONF.format(tmp=tmp, port=port, root=os.path.join(root, "www")))
        nginx = subprocess.Popen(["nginx", "-p", tmp, "-e", os.path.join(tmp, "error.log"), "-c",
                                  os.path.join(tmp, "nginx.conf")])
        try:
            if not wait_for_port(port):
                sys.exit("nginx did not start")
            access_log = os.path.join(tmp, "access.log")
            whole_home, incremental_home = os.path.join(work, "whole"), os.path.join(work, "incremental")
            update(program, port, public_key, record_files[0], "whole", whole_home)
            shutil.copytree(os.path.join(whole_home, "data"), os.path.join(incremental_home, "data"))
            load_before = os.getloadavg()
            results = {}
            for mode, home in (("whole", whole_home), ("incremental", incremental_home)):
                before = log_lines(access_log)
                seconds, needed, log = update(program, port, public_key, record_files[1], mode, home)
                sent, statuses = served_since(access_log, before)
                results[mode] = (seconds, sent, needed, sorted(set(statuses)))
            load_after = os.getloadavg()
            same = digests(os.path.join(whole_home, "data")) == digests(os.path.join(incremental_home, "data"))
        finally:
            nginx.terminate()
            nginx.wait()

    print(f"package: {package_size} bytes, {arguments.files} files; version 2 changes "
          f"{len(range(0, arguments.files, 20))} and adds 3")
    for mode, (seconds, sent, needed, statuses) in results.items():
        print(f"{mode:12} {seconds:8.2f} s  {sent:11} bytes served (statuses {' '.join(statuses)}), "
              f"progress total {needed}")
    whole, incremental = results["whole"], results["incremental"]
    print(f"incremental / whole: time {incremental[0] / whole[0]:.3f}, bytes {incremental[1] / whole[1]:.4f} "
          f"({100 * incremental[1] / package_size:.2f}% of the package)")
    print(f"data folders equal: {same}")
    print(f"load average (1, 5, 15 min): before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}; {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
