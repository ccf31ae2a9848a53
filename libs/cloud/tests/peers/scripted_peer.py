"""Scripted HTTP peer of the object-store tests (standard library only).

Usage: scripted_peer.py <mode> [<size>], modes:
  fail-twice  answers 500 to the first two requests, then 200 with the body "third time"
  silent      accepts connections and never answers
  half-body   announces a body of 1,000,000 bytes, sends half of it and closes
  headers     answers 200 "ok" and prints the headers of each request
  sized-body  answers 200 with a body of <size> bytes "x", in pieces of 1 MiB, then prints
              "SENT <n>" with the bytes written before the end or before the client hung up

Prints "PORT <n>" once listening on 127.0.0.1, then one line per event ("REQUEST <method> <path>",
"HEADER <name>" and "VALUE <name>=<value>", "ACCEPT").
"""

import http.server
import socket
import sys
import threading


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    count = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def answer(self):
        mode = self.server.mode
        with Handler.lock:
            Handler.count += 1
            number = Handler.count
        out("REQUEST %s %s" % (self.command, self.path))
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length:
            self.rfile.read(length)
        if mode == "fail-twice" and number <= 2:
            body = b"<Error><Code>InternalError</Code></Error>"
            self.send_response(500)
        elif mode == "sized-body":
            size = self.server.size
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            sent = 0
            piece = b"x" * (1 << 20)
            try:
                while sent < size:
                    chunk = piece[: min(len(piece), size - sent)]
                    self.wfile.write(chunk)
                    sent += len(chunk)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
            out("SENT %d" % sent)
            self.close_connection = True
            return
        elif mode == "half-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 500000)
            self.wfile.flush()
            self.close_connection = True
            return
        else:
            if mode == "headers":
                for name, value in self.headers.items():
                    out("HEADER " + name.lower())
                    out("VALUE %s=%s" % (name.lower(), value))
            body = b"third time" if mode == "fail-twice" else b"ok"
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_PUT = answer
    do_DELETE = answer


def silent():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    out("PORT %d" % server.getsockname()[1])
    held = []
    while True:
        connection, _ = server.accept()
        held.append(connection)
        out("ACCEPT")


def main():
    mode = sys.argv[1]
    if mode == "silent":
        silent()
        return
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.mode = mode
    server.size = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    out("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
