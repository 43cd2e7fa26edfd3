#!/usr/bin/python3
"""A stand-in for the room-service backend on 127.0.0.1.

Usage: room_service_fake.py ROUTES LOG

ROUTES is a JSON file, read again for every request, mapping "METHOD path"
to {"status": int, "body": text, "type": content type}; a request without a
route gets 404. Each request is appended to LOG as one JSON line with its
method, path and body. Prints "PORT PID" once listening.
"""
import http.server
import json
import os
import sys
import threading

ROUTES, LOG = sys.argv[1], sys.argv[2]
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with LOCK:
            with open(LOG, "a") as log:
                log.write(json.dumps({"method": self.command, "path": self.path,
                                      "body": body}) + "\n")
            try:
                with open(ROUTES) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
        route = routes.get(self.command + " " + self.path,
                           {"status": 404, "body": "", "type": "text/plain"})
        data = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("type", "application/json"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()
