"""Runs the reference update server for tests: publishing, PHP's built-in server, nginx with
PHP-FPM, and nginx serving the static copy alone, each on a loopback port with files of its own
in a temporary folder.

As a module it offers publish(), keygen(), PhpBuiltinServer, NginxFpmServer, NginxStaticServer
and http_get(). As a program it serves a published root until its standard input closes, for the
C++ tests:

    python3 kelvarin_servers.py serve --kind php|nginx|static --root ROOT [--port PORT]

prints "port N" once the server answers, then keeps it running; closing standard input (or
SIGTERM) stops it and removes its files.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PUBLISH = os.path.join(SOURCE_DIR, "server", "publish")
KEYGEN = os.path.join(SOURCE_DIR, "server", "keygen")
NGINX_SITE = os.path.join(SOURCE_DIR, "server", "nginx-site.conf")
NGINX_STATIC_SITE = os.path.join(SOURCE_DIR, "server", "nginx-static-site.conf")
START_DEADLINE = 60.0  # generous: a loaded 2-core machine starts PHP-FPM slowly


def publish(root, folder, package_type="win_lite", text="NEW VERSION", options=()):
    """Runs the publisher (options: more of its arguments, such as --key FILE); returns its
    completed process (check returncode yourself)."""
    return subprocess.run([sys.executable, PUBLISH, "--root", root, "--type", package_type,
                           "--text", text, *options, folder], capture_output=True, text=True)


def keygen(path):
    """Runs server/keygen; returns its completed process."""
    return subprocess.run([sys.executable, KEYGEN, path], capture_output=True, text=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def http_get(port, target, timeout=30.0, headers=()):
    """One HTTP/1.0 GET of target (sent as written, with the header lines given)
    -> (status, lower-case headers, body)."""
    extra = "".join(line + "\r\n" for line in headers).encode("latin-1")
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(b"GET " + target.encode("latin-1") +
                           b" HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra + b"\r\n")
        received = bytearray()
        while chunk := connection.recv(65536):
            received += chunk
    head, _, body = bytes(received).partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def wait_until(condition, what, process=None, deadline=START_DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what}: the process ended with {process.returncode}")
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what}: not ready within {deadline} s")


def serves_update_script(port):
    """Whether the update script answers on port: a query without an action gets its own 404,
    which tells our server from anything else that may listen there."""
    try:
        status, headers, body = http_get(port, "/kelvarin/update.php", timeout=5.0)
    except (OSError, ValueError, IndexError):
        return False
    return status == 404 and body == b"Not Found" and headers.get("content-type") == "text/plain"


def port_is_free(port):
    with socket.socket() as probe:
        # As servers bind: connections that just closed on the port do not count.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def stop(process):
    if process is None or process.poll() is not None:
        return
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def find_program(*names):
    path = os.environ.get("PATH", "") + os.pathsep + "/usr/sbin:/sbin"
    for name in names:
        found = shutil.which(name, path=path)
        if found:
            return found
    raise RuntimeError(f"none of {names} is installed (run scripts/install-deps)")


class PhpBuiltinServer:
    """`php -S` on a loopback port with the published root's www folder as document root."""

    def __init__(self, root, port=None):
        self.root, self.port, self.process = root, port, None
        self.files = tempfile.mkdtemp(prefix="kelvarin-php-")

    def start(self):
        if self.port and not port_is_free(self.port):
            raise RuntimeError(f"port {self.port} is taken")
        for _ in range(5):  # a free port can be taken between the probe and the bind
            port = self.port or free_port()
            log = open(os.path.join(self.files, "php.log"), "ab")
            self.process = subprocess.Popen(
                [find_program("php"), "-S", f"127.0.0.1:{port}", "-t",
                 os.path.join(self.root, "www")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            log.close()
            try:
                wait_until(lambda: serves_update_script(port), "php -S", self.process)
                self.port = port
                return self
            except RuntimeError:
                stop(self.process)
                if self.port:
                    raise
        raise RuntimeError("php -S found no free port")

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.files, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# How the servers are sized: small for the tests; the load benchmark passes its own.
SMALL = {"worker_processes": 1, "worker_connections": 64, "max_children": 2, "access_log": True}


class NginxServer:
    """nginx with a site config from server/ on a loopback port, in the foreground with a config
    and files of its own; subclasses say which site and what else runs beside it."""

    SITE = None
    FOLDER = None  # the published root's folder the site serves, /srv/kelvarin/FOLDER in the file

    def __init__(self, root, port=None, tuning=None):
        self.root, self.port = os.path.abspath(root), port
        self.tuning = dict(SMALL, **(tuning or {}))
        self.files = tempfile.mkdtemp(prefix="kelvarin-nginx-")
        self.nginx = None

    def path(self, name):
        return os.path.join(self.files, name)

    def site_replacements(self, port):
        return {"listen 80;": f"listen 127.0.0.1:{port};",
                f"root /srv/kelvarin/{self.FOLDER};": f"root {self.root}/{self.FOLDER};"}

    def site_config(self, port):
        with open(self.SITE) as stream:
            site = stream.read()
        for old, new in self.site_replacements(port).items():
            if site.count(old) != 1:
                raise RuntimeError(f"{self.SITE} no longer holds {old!r} once")
            site = site.replace(old, new)
        return site

    def nginx_config(self, port):
        temp = {kind: self.path(kind) for kind in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
        for folder in temp.values():
            os.makedirs(folder, exist_ok=True)
        access_log = self.path("nginx-access.log") if self.tuning["access_log"] else "off"
        return "\n".join([
            "user root;" if os.geteuid() == 0 else "",
            f"worker_processes {self.tuning['worker_processes']};", "daemon off;",
            f"pid {self.path('nginx.pid')};", f"error_log {self.path('nginx-error.log')};",
            f"events {{ worker_connections {self.tuning['worker_connections']}; }}", "http {",
            "  default_type application/octet-stream;",
            f"  access_log {access_log};",
            "  sendfile on;", "  tcp_nopush on;",  # as Debian's nginx.conf has them
            f"  client_body_temp_path {temp['body']};", f"  proxy_temp_path {temp['proxy']};",
            f"  fastcgi_temp_path {temp['fastcgi']};", f"  uwsgi_temp_path {temp['uwsgi']};",
            f"  scgi_temp_path {temp['scgi']};",
            self.site_config(port), "}", ""])

    def start_nginx(self, port):
        with open(self.path("nginx.conf"), "w") as stream:
            stream.write(self.nginx_config(port))
        self.nginx = subprocess.Popen(
            [find_program("nginx"), "-p", self.files, "-c", self.path("nginx.conf"),
             "-e", self.path("nginx-error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        wait_until(lambda: serves_update_script(port), "nginx", self.nginx)

    def start_beside(self):
        """Starts what nginx passes requests to, before nginx."""

    def stop_beside(self):
        pass

    def start(self):
        if self.port and not port_is_free(self.port):
            raise RuntimeError(f"port {self.port} is taken")
        self.start_beside()
        for _ in range(5):
            port = self.port or free_port()
            try:
                self.start_nginx(port)
                self.port = port
                return self
            except RuntimeError:
                stop(self.nginx)
                if self.port:
                    raise
        raise RuntimeError("nginx found no free port")

    def process_groups(self):
        """The process groups of everything this server runs (each is started in a session)."""
        return [process.pid for process in (self.nginx, getattr(self, "fpm", None)) if process]

    def log(self):
        texts = []
        for name in ("nginx-error.log", "fpm.log"):
            if os.path.exists(self.path(name)):
                with open(self.path(name), errors="replace") as stream:
                    texts.append(stream.read())
        return "\n".join(texts)

    def stop(self):
        stop(self.nginx)
        self.stop_beside()
        shutil.rmtree(self.files, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class NginxFpmServer(NginxServer):
    """server/nginx-site.conf, passing update.php to PHP-FPM over a socket in a temporary
    folder."""

    SITE = NGINX_SITE
    FOLDER = "www"
    fpm = None

    def site_replacements(self, port):
        return dict(super().site_replacements(port), **{
            "unix:/run/php/php8.2-fpm.sock": f"unix:{self.path('fpm.sock')}",
            "include fastcgi_params;": "include /etc/nginx/fastcgi_params;",
        })

    def fpm_config(self):
        return "\n".join([
            "[global]", f"pid = {self.path('fpm.pid')}", f"error_log = {self.path('fpm.log')}",
            "daemonize = no", "[kelvarin]",
            "user = root" if os.geteuid() == 0 else "",
            f"listen = {self.path('fpm.sock')}", "listen.backlog = 1024",
            "pm = static", f"pm.max_children = {self.tuning['max_children']}", ""])

    def start_beside(self):
        with open(self.path("fpm.conf"), "w") as stream:
            stream.write(self.fpm_config())
        command = [find_program("php-fpm8.2", "php-fpm"), "-F", "-y", self.path("fpm.conf")]
        if os.geteuid() == 0:
            command.append("-R")
        self.fpm = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: os.path.exists(self.path("fpm.sock")), "php-fpm", self.fpm)

    def stop_beside(self):
        stop(self.fpm)


class NginxStaticServer(NginxServer):
    """server/nginx-static-site.conf: the published root's static copy, no PHP at all."""

    SITE = NGINX_STATIC_SITE
    FOLDER = "static"


SERVER_KINDS = {"php": PhpBuiltinServer, "nginx": NginxFpmServer, "static": NginxStaticServer}


def serve(arguments):
    server = SERVER_KINDS[arguments.kind](arguments.root, arguments.port)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.start()
        print(f"port {server.port}", flush=True)
        sys.stdin.read()  # until the test closes its end
    finally:
        server.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Serves a published root on loopback.")
    sub = parser.add_subparsers(dest="command", required=True)
    serve_parser = sub.add_parser("serve")
    serve_parser.add_argument("--kind", choices=sorted(SERVER_KINDS), required=True)
    serve_parser.add_argument("--root", required=True)
    serve_parser.add_argument("--port", type=int)
    serve(parser.parse_args())
