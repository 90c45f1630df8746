"""nginx serving a folder on loopback for the benchmark scripts: one worker, no master, its
temporary files and pid in a work folder of the caller's, plain HTTP on one port and, with
certificates, TLS on another. With access_log, every answer is logged to WORK/access.log as
"STATUS BYTES_SENT URI" (read by sent_since).

    with StaticNginx(work, root, sendfile=True) as nginx:   # nginx.port, nginx.tls_port
        ...
"""
import os
import subprocess
import sys

from loopback import free_port, wait_for_port

CONF = """
daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
    {log}
    sendfile {sendfile};
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
    {tls_server}
}}
"""

TLS_SERVER = """server {{
        listen 127.0.0.1:{tls_port} ssl;
        ssl_certificate {certs}/good.pem;
        ssl_certificate_key {certs}/good.key;
        root {root};
    }}"""

LOG = "log_format sent '$status $bytes_sent $uri';\n    access_log {work}/access.log sent;"


class StaticNginx:
    """certs: a folder with good.pem and good.key (tests/update/make_test_certificates.sh) to
    serve TLS as well; sendfile: nginx's sendfile setting; access_log: log every answer."""

    def __init__(self, work, root, certs=None, sendfile=True, access_log=False):
        self.work = work
        self.port = free_port()
        self.tls_port = free_port() if certs else None
        self.access_log = os.path.join(work, "access.log") if access_log else None
        tls_server = TLS_SERVER.format(tls_port=self.tls_port, certs=certs, root=root) if certs else ""
        self.conf = CONF.format(work=work, port=self.port, root=root, sendfile="on" if sendfile else "off",
                                log=LOG.format(work=work) if access_log else "access_log off;",
                                tls_server=tls_server)
        self.process = None

    def __enter__(self):
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(self.conf)
        self.process = subprocess.Popen(["nginx", "-p", self.work, "-c", conf, "-e",
                                         os.path.join(self.work, "error.log")], stderr=subprocess.DEVNULL)
        ports = [p for p in (self.port, self.tls_port) if p]
        if not all(wait_for_port(p) for p in ports):
            self.__exit__()
            sys.exit("nginx did not start")
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()

    def log_lines(self):
        with open(self.access_log) as f:
            return len(f.read().splitlines())

    def sent_since(self, lines_before):
        """(bytes sent, sorted distinct statuses) of the answers logged after lines_before."""
        with open(self.access_log) as f:
            lines = f.read().splitlines()[lines_before:]
        return sum(int(line.split()[1]) for line in lines), sorted({line.split()[0] for line in lines})
