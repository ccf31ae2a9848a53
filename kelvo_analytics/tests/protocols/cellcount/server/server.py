"""The protocol server of the package: answers "/metadata" and "/metrics_db" with the package's
own files on 127.0.0.1 at "--port" until it is ended."""
import http.server
import os
import sys

from backbone import common

FILES = {"/metadata": "metadata.json", "/metrics_db": "metrics.json"}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = FILES.get(self.path)
        if name is None:
            self.send_error(404)
            return
        with open(os.path.join(os.environ["KELVO_PROTOCOL_PATH"], name), "rb") as source:
            body = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        print("debug$" + (format % args), flush=True)


def main():
    args = common.start("server")
    server = http.server.HTTPServer(("127.0.0.1", args.port), Handler)
    common.info("Serving on port %d" % server.server_address[1])
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
