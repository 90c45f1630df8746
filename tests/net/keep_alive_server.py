#!/usr/bin/env python3
"""An HTTP/1.1 server that keeps connections open, for the client's kept-connection tests.

    keep_alive_server.py PORT_FILE ANSWERS [chunked]

Listens on a free loopback port and writes it to PORT_FILE. Every GET is answered with the
body "<path>:" followed by 1000 bytes of 'x', framed by Content-Length (or, with "chunked",
in chunks of 300 bytes with a chunk extension and a trailer field). A connection answers
ANSWERS requests; the next request on it is read and the connection closed without an answer,
as a server closes an idle kept connection just as the client sends on it. Each new connection
prints "connection" on standard output.
"""
import http.server
import os
import socketserver
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.answered = 0
        print("connection", flush=True)

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.answered >= self.server.answers:
            self.close_connection = True
            return
        self.answered += 1
        body = (self.path + ":").encode() + b"x" * 1000
        self.send_response(200)
        if self.server.chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 300):
                piece = body[at:at + 300]
                self.wfile.write(b"%x;piece=%d\r\n" % (len(piece), at) + piece + b"\r\n")
            self.wfile.write(b"0\r\nX-Trailer: done\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.answers = int(sys.argv[2])
    server.chunked = len(sys.argv) > 3 and sys.argv[3] == "chunked"
    with open(sys.argv[1] + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
