#!/usr/bin/python3
"""A fake avatar-token endpoint and model host on 127.0.0.1.

Usage: avatar_fake.py LOG FOLDER. Prints its port on the first line, then
serves until killed. Every request is appended to LOG as one JSON line
(method, path, headers, body).

  POST /avatarToken        {"authToken": "tok-N"}, N counting from 1
  POST /tokenWithoutKey    {"other": "x"}
  POST /tokenText          a plain-text reply
  POST /models/<file>      the file from FOLDER when the bearer is a valid
                           token, 401 otherwise; "huge.glb" sends 3 MiB
  POST /control/expire     every token given so far stops being valid
  POST /control/reset      as expire, and the count starts again
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

LOG = open(sys.argv[1], "a", buffering=1)
FOLDER = Path(sys.argv[2])
LOCK = threading.Lock()
STATE = {"issued": 0, "valid": set()}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except ConnectionError:
            pass  # a client that gave up on an oversize answer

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
            pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOCK:
            LOG.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items()),
                                  "body": body.decode("latin-1")}) + "\n")
        if self.path == "/avatarToken":
            with LOCK:
                STATE["issued"] += 1
                token = "tok-%d" % STATE["issued"]
                STATE["valid"].add(token)
            self.send(200, {"authToken": token})
        elif self.path == "/tokenWithoutKey":
            self.send(200, {"other": "x"})
        elif self.path == "/tokenText":
            self.send(200, b"authToken=abc", "text/plain")
        elif self.path == "/control/reset":
            with LOCK:
                STATE["issued"] = 0
                STATE["valid"].clear()
            self.send(200, {})
        elif self.path == "/control/expire":
            with LOCK:
                STATE["valid"].clear()
            self.send(200, {})
        elif self.path.startswith("/models/"):
            bearer = (self.headers.get("Authorization") or "")[len("Bearer "):]
            with LOCK:
                ok = bearer in STATE["valid"]
            name = self.path[len("/models/"):]
            if not ok:
                self.send(401, {"error": "token"})
            elif name == "huge.glb":
                self.send(200, b"\0" * (3 << 20), "model/gltf-binary")
            elif (FOLDER / name).is_file():
                self.send(200, (FOLDER / name).read_bytes(), "model/gltf-binary")
            else:
                self.send(404, {"error": "missing"})
        else:
            self.send(404, {"error": "unknown"})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
