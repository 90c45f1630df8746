#!/usr/bin/env python3
"""An update server on loopback whose package transfer a test controls and measures.

Answers the update queries (action=md5, text, file, size) from its settings and serves the
package with byte ranges (ETag and Last-Modified as validators, If-Range honoured), at a rate it
keeps itself, and cuts the first responses of the package short when told to. Every byte it
hands to the socket is logged with the time it went, so a test measures at the server what the
launcher took.

    paced_site.py SETTINGS.json LOG PORT_FILE

SETTINGS.json: {"md5": "...", "text": "VERSION 2", "path": "/packages/kelvarin.zip",
"file": "/path/of/package" or "size": n (then the body is a made-up pattern of n bytes),
"rate": bytes per second (0: as fast as the socket takes them), "cuts": [n, ...] (the i-th
package response closes after n body bytes), "ranges": true}

LOG lines: "request <conn> <time> <range or ->", "send <conn> <time> <bytes>",
"end <conn> <time> <why>"; times are CLOCK_MONOTONIC seconds.
"""
import json
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SETTINGS = json.load(open(sys.argv[1]))
LOG = open(sys.argv[2], "a", buffering=1)
LOG_LOCK = threading.Lock()
COUNTER = {"connections": 0, "package": 0}
PIECE = 16 * 1024
ETAG = '"paced-1"'
LAST_MODIFIED = "Mon, 01 Jan 2024 00:00:00 GMT"


def log(*words):
    with LOG_LOCK:
        LOG.write(" ".join(str(w) for w in words) + "\n")


def package_size():
    if "file" in SETTINGS:
        import os
        return os.path.getsize(SETTINGS["file"])
    return int(SETTINGS["size"])


def package_bytes(first, count):
    if "file" in SETTINGS:
        with open(SETTINGS["file"], "rb") as f:
            f.seek(first)
            return f.read(count)
    pattern = b"kelvarin paced site "
    start = first % len(pattern)
    whole = pattern * ((count + start) // len(pattern) + 2)
    return whole[start:start + count]


def answer(action):
    if action == "md5":
        return SETTINGS["md5"]
    if action == "text":
        return SETTINGS.get("text", "VERSION 2")
    if action == "file":
        return SETTINGS["path"]
    if action == "size":
        return str(package_size())
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == SETTINGS["path"]:
            return self.send_package()
        action = urllib.parse.parse_qs(url.query).get("action", [""])[0]
        body = answer(action)
        if body is None:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def requested_range(self, size):
        field = self.headers.get("Range")
        if not field or not SETTINGS.get("ranges", True):
            return None
        if_range = self.headers.get("If-Range")
        if if_range and if_range not in (ETAG, LAST_MODIFIED):
            return None
        wanted = field.strip()
        if not wanted.startswith("bytes=") or "," in wanted:
            return None
        first, _, last = wanted[6:].partition("-")
        if not first.isdigit():
            return None
        first = int(first)
        last = int(last) if last.isdigit() else size - 1
        return (first, min(last, size - 1)) if first < size else None

    def send_package(self):
        with LOG_LOCK:
            COUNTER["package"] += 1
            conn = COUNTER["package"]
        size = package_size()
        span = self.requested_range(size)
        log("request", conn, "%.6f" % time.monotonic(), self.headers.get("Range") or "-")
        first, last = span if span else (0, size - 1)
        self.send_response(206 if span else 200)
        if span:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("ETag", ETAG)
        self.send_header("Last-Modified", LAST_MODIFIED)
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        self.wfile.flush()
        cuts = SETTINGS.get("cuts", [])
        cut = cuts[conn - 1] if conn <= len(cuts) else None
        self.stream(conn, first, last + 1, cut)

    def stream(self, conn, begin, end, cut):
        rate = float(SETTINGS.get("rate", 0))
        sock = self.connection
        started = time.monotonic()
        sent = 0
        at = begin
        why = "whole"
        while at < end:
            count = min(PIECE, end - at)
            if cut is not None and sent + count > cut:
                count = cut - sent
            if count > 0:
                try:
                    sock.sendall(package_bytes(at, count))
                except OSError:
                    why = "peer-gone"
                    break
                log("send", conn, "%.6f" % time.monotonic(), count)
                sent += count
                at += count
            if cut is not None and sent >= cut:
                why = "cut"
                break
            if rate > 0:
                delay = started + sent / rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        log("end", conn, "%.6f" % time.monotonic(), why)
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # A small send buffer: what the server has handed to its socket is close to what the
        # launcher has read, so the log measures the launcher's pace.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
        super().server_bind()


def main():
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[3] + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(sys.argv[3] + ".new", sys.argv[3])
    server.serve_forever()


main()
