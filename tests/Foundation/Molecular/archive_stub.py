#!/usr/bin/python3
"""A stand-in for the structure archive on 127.0.0.1, for the downloader tests.

Usage: archive_stub.py FOLDER LOG

Prints its port on the first line, then serves until killed. Every request
path is appended to LOG. GET /download/NAME answers:
  NAME starting "stall"   headers and half a body, then nothing for a minute
  NAME starting "empty"   200 with an empty body
  a file NAME in FOLDER   200 with its bytes
  anything else           404
"""
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, data):
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        LOG.write(self.path + "\n")
        prefix = "/download/"
        name = self.path[len(prefix):] if self.path.startswith(prefix) else ""
        if name.startswith("stall"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"ATOM" * 100)
            self.wfile.flush()
            time.sleep(60)
            return
        if name.startswith("empty"):
            self.answer(200, b"")
            return
        path = os.path.join(FOLDER, name)
        if name and "/" not in name and os.path.isfile(path):
            with open(path, "rb") as f:
                self.answer(200, f.read())
            return
        self.answer(404, b"<html>not found</html>")


class Server(ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
