#!/usr/bin/python3
"""A fake catalogue server on 127.0.0.1 for the catalogue tests.

Prints its port on the first line of standard output, then serves until
killed. Every request is appended to the log file given as the first argument
as one JSON line: method, path, headers and body.

  GET /sized/N               N bytes with a length (the size probe's target)
  GET /nolength              a body without a length (chunked)
  GET /img/<name>            the bytes 0..255 twice; "missing" gives 404
  GET /data/<name>           3000 bytes of a repeating pattern
  GET /cat/<kind>/<id>       an entry: 1 active, 2 inactive, 3 active with an
                             empty dataSize, 5 not JSON, others 404
  POST /cat/<kind>/          a submission: 201
  DELETE /cat/<kind>/<id>    200
  POST /cat/<publish word>/<id>  200
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = open(sys.argv[1], "a", buffering=1)
LOCK = threading.Lock()

ENTRY = {"id": 1, "title": "Mouse brain", "author": "A. Author", "description": "Cells",
         "date_submitted": "2026-01-02", "hyperlink": "https://data.example/brain.zip",
         "thumbnailUrl": "https://data.example/brain.png", "dataSize": "2.500000",
         "is_active": True}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=b""):
        with LOCK:
            LOG.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items()),
                                  "body": body.decode("latin-1")}) + "\n")

    def send(self, status, data, ctype="application/json"):
        if not isinstance(data, bytes):
            data = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except ConnectionError:
            pass  # a size probe leaves once it has the headers

    def do_GET(self):
        self.record()
        parts = [p for p in self.path.split("/") if p]
        if parts[0] == "sized":
            self.send(200, b"\0" * int(parts[1]), "application/octet-stream")
        elif parts[0] == "nolength":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 100
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(chunk), chunk))
        elif parts[0] == "img":
            if parts[1] == "missing":
                self.send(404, {"error": "missing"})
            else:
                self.send(200, bytes(range(256)) * 2, "image/png")
        elif parts[0] == "data":
            self.send(200, bytes((i * 7) % 251 for i in range(3000)), "application/zip")
        elif parts[0] == "cat" and len(parts) == 3:
            number = int(parts[2])
            if number == 1:
                self.send(200, ENTRY)
            elif number == 2:
                self.send(200, dict(ENTRY, id=2, is_active=False))
            elif number == 3:
                self.send(200, dict(ENTRY, id=3, dataSize=""))
            elif number == 5:
                self.send(200, b"<html>maintenance</html>", "text/html")
            else:
                self.send(404, {"error": "no entry"})
        else:
            self.send(404, {"error": "unknown"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        parts = [p for p in self.path.split("/") if p]
        self.send(201 if len(parts) == 2 else 200, {"ok": True})

    def do_DELETE(self):
        self.record()
        self.send(200, {"ok": True})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
