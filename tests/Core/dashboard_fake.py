#!/usr/bin/python3
"""A stand-in for the class-dashboard and concierge services on 127.0.0.1.

usage: dashboard_fake.py ROUTES LOG

ROUTES is a JSON file, read again for every request, mapping "METHOD path"
(the path without its query) to {"status": int, "body": text}; other
requests get 404. Each request is appended to LOG as one JSON line: method,
path, query (decoded, as a list of pairs), headers (lower-case names) and
body. Prints its port on the first line.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

ROUTES, LOG = sys.argv[1], sys.argv[2]
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        parts = urlsplit(self.path)
        try:
            with open(ROUTES) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.command + " " + parts.path, {"status": 404, "body": ""})
        with LOCK:
            with open(LOG, "a") as log:
                log.write(json.dumps({"method": self.command, "path": parts.path,
                                      "query": parse_qsl(parts.query, keep_blank_values=True),
                                      "headers": {k.lower(): v for k, v in self.headers.items()},
                                      "body": body}) + "\n")
        data = route["body"].encode()
        self.send_response(route["status"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = answer


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
