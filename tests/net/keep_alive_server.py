#!/usr/bin/env python3
"""An HTTP/1.1 server that keeps connections open, for the client's kept-connection tests.

    keep_alive_server.py PORT_FILE ANSWERS [chunked] [drop-pipelined]

Listens on a free loopback port and writes it to PORT_FILE. Every GET is answered with the
body "<path>:" followed by 1000 bytes of 'x', framed by Content-Length (or, with "chunked",
in chunks of 300 bytes with a chunk extension and a trailer field). A connection answers
ANSWERS requests; the next request on it is read and the connection closed without an answer,
as a server closes an idle kept connection just as the client sends on it. Each new connection
prints "connection" on standard output, and each request that came before the answer to the
one ahead of it was sent (a pipelined request) prints "pipelined <path>". With
"drop-pipelined", the bytes that wait after a request are read and thrown away unanswered, as
a server that does not take pipelined requests does.
"""
import http.server
import os
import select
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    rbufsize = 0  # unbuffered: what waits on the socket is what the client sent ahead

    def waiting(self):
        return bool(select.select([self.connection], [], [], 0)[0])

    def setup(self):
        super().setup()
        self.answered = 0
        self.pipelined = False
        print("connection", flush=True)

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.pipelined:
            print("pipelined " + self.path, flush=True)
        if self.answered >= self.server.answers:
            self.close_connection = True
            return
        self.answered += 1
        if self.server.drop_pipelined:
            time.sleep(0.2)  # what the client sends at once with the request is here by now
            while self.waiting() and self.connection.recv(65536):
                pass
        self.pipelined = self.waiting()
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
    server.chunked = "chunked" in sys.argv[3:]
    server.drop_pipelined = "drop-pipelined" in sys.argv[3:]
    with open(sys.argv[1] + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
