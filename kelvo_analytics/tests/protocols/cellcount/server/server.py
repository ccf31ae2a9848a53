"""The protocol server of the package: answers "/metadata" and "/metrics_db" with the package's
own files on 127.0.0.1 at "--port" until it is ended, one thread per connection. A connection
whose first byte is "0" is the engine's liveness link: its bytes are counted and never answered,
and a late one is no sign of anything (heartbeats bunch up while the engine is busy).

Switches for the tests, read from the environment (besides those of backbone/common.py):
- KELVO_TEST_SERVER_LOG=<file>: what the server received so far, as JSON rewritten whole after
  each event: {"requests": ["GET /metadata", ...], "liveness": [seconds since listening, ...]};
- KELVO_TEST_SERVER_MODE: "silent" never listens; "text" answers every resource with text that is
  not JSON; "array" with a JSON array; "slow" answers after KELVO_TEST_SERVER_DELAY seconds;
- KELVO_TEST_SERVER_EXIT=<seconds>: ends by itself that long after it started listening;
- KELVO_TEST_SERVER_PROGRESS=<ratio>: reports that progress once per request it answers;
- KELVO_TEST_SERVER_SCRIPT=<file>: how each task of the computation routes goes (see tasks.py).
The record also holds the body of every request that has one: "bodies": [{"request": "POST
/fluo/compute/manual", "body": {...}}, ...].
"""
import http.server
import json
import os
import socket
import sys
import threading
import time

from backbone import common

import tasks

FILES = {"/metadata": "metadata.json", "/metrics_db": "metrics.json"}


class Record:
    """The requests and liveness bytes received, written aside and renamed after each."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.start = time.monotonic()
        self.requests = []
        self.liveness = []
        self.bodies = []

    def add_request(self, line):
        with self.lock:
            self.requests.append(line)
            self._write()

    def add_body(self, line, body):
        with self.lock:
            self.requests.append(line)
            self.bodies.append({"request": line, "body": body})
            self._write()

    def add_liveness(self, count):
        with self.lock:
            self.liveness.extend([round(time.monotonic() - self.start, 3)] * count)
            self._write()

    def _write(self):
        if self.path:
            common.write_text(self.path, json.dumps({"requests": self.requests, "liveness": self.liveness,
                                                     "bodies": self.bodies}))


class Handler(http.server.BaseHTTPRequestHandler):
    record = None
    tasks = None
    mode = ""
    delay = 0.0

    def handle(self):
        try:
            first = self.connection.recv(1, socket.MSG_PEEK)
        except OSError:
            return
        if first == b"0":
            self._count_liveness()
        elif first:
            super().handle()

    def _count_liveness(self):
        while True:
            try:
                data = self.connection.recv(64)
            except OSError:
                return
            if not data:
                return
            self.record.add_liveness(data.count(b"0"))

    def do_GET(self):
        self.record.add_request("GET " + self.path)
        if os.environ.get("KELVO_TEST_SERVER_PROGRESS"):
            common.progress(float(os.environ["KELVO_TEST_SERVER_PROGRESS"]))
        if self.path.startswith("/tasks/"):
            self._answer_task(self.tasks.get(self.path))
            return
        name = FILES.get(self.path)
        if name is None:
            self.send_error(404)
            return
        if self.mode == "slow":
            time.sleep(self.delay)
        if self.mode == "text":
            body = b"this is not JSON"
        elif self.mode == "array":
            body = b"[1, 2, 3]"
        else:
            with open(os.path.join(os.environ["KELVO_PROTOCOL_PATH"], name), "rb") as source:
                body = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # a client that gave up waiting

    def _read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        data = self.rfile.read(length) if length > 0 else b""
        try:
            return json.loads(data.decode("utf-8")) if data else None
        except ValueError:
            return data.decode("utf-8", "replace")

    def do_POST(self):
        body = self._read_body()
        self.record.add_body("POST " + self.path, body)
        created = self.tasks.create(self.path, body if isinstance(body, dict) else {})
        if created is None:
            self.send_error(404)
            return
        answer, delay, gate = created
        tasks.pause(delay, gate)
        self._answer_task(answer, 201)

    def do_PUT(self):
        body = self._read_body()
        self.record.add_body("PUT " + self.path, body)
        self._answer_task(self.tasks.cancel(self.path))

    def _answer_task(self, answer, code=200):
        if answer is None:
            self.send_error(404)
            return
        if answer == "vanish":
            self.close_connection = True
            return
        data = json.dumps(answer).encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass  # a client that gave up waiting

    def log_message(self, format, *args):
        print("debug$" + (format % args), flush=True)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    args = common.start("server")
    env = os.environ
    mode = env.get("KELVO_TEST_SERVER_MODE", "")
    if mode == "silent":
        common.info("Not listening")
        while True:
            time.sleep(60)
    Handler.record = Record(env.get("KELVO_TEST_SERVER_LOG"))
    Handler.mode = mode
    Handler.delay = float(env.get("KELVO_TEST_SERVER_DELAY", "0"))
    package = env.get("KELVO_PROTOCOL_PATH") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(package, "metadata.json"), encoding="utf-8") as source:
        Handler.tasks = tasks.Tasks(args.seg_path, json.load(source))
    server = Server(("127.0.0.1", args.port), Handler)
    if env.get("KELVO_TEST_SERVER_EXIT"):
        threading.Timer(float(env["KELVO_TEST_SERVER_EXIT"]), server.shutdown).start()
    common.info("Serving on port %d" % server.server_address[1])
    server.serve_forever()
    common.info("Server ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())
