"""An independent HTTP peer for the networking tests: answers scripted replies on 127.0.0.1.

Usage: rest_peer.py <script.json>. The script maps "METHOD /path" to a list of replies, each
{"status": int, "body": text | "json": value, "type": content type, "delay": seconds}; the replies
are given in order and the last one repeats. Unscripted requests get 404 with an empty body.
GET /_requests answers {"requests": [{"method", "path", "token"}, ...]}, every request so far
except its own. The port is the first line written to stdout.
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
REQUESTS = []
with open(sys.argv[1], encoding="utf-8") as script_file:
    SCRIPT = json.load(script_file)
SERVED = {}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def answer(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if method == "GET" and self.path == "/_requests":
            with LOCK:
                self.send(200, json.dumps({"requests": REQUESTS}), "application/json")
            return
        key = method + " " + self.path
        with LOCK:
            REQUESTS.append({"method": method, "path": self.path, "token": self.headers.get("X-Zv-Token")})
            replies = SCRIPT.get(key)
            if not replies:
                reply = {"status": 404, "body": ""}
            else:
                index = SERVED.get(key, 0)
                reply = replies[min(index, len(replies) - 1)]
                SERVED[key] = index + 1
        if reply.get("delay"):
            time.sleep(reply["delay"])
        body = json.dumps(reply["json"]) if "json" in reply else reply.get("body", "")
        self.send(reply.get("status", 200), body, reply.get("type", "application/json"))

    def send(self, status, body, content_type):
        data = body.encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up waiting

    def do_GET(self):  # noqa: N802 - the base class's name
        self.answer("GET")

    def do_POST(self):  # noqa: N802
        self.answer("POST")

    def do_PUT(self):  # noqa: N802
        self.answer("PUT")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
