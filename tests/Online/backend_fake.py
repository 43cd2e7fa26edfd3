#!/usr/bin/python3
"""A fake backend on 127.0.0.1 for the version check and the usage reports.

Prints its port on the first line of standard output, then serves until
killed. Every GET and POST is answered from the script file given as the
first argument, read anew for each request: a JSON object whose member is
the first path segment ("latestVersion", "latestPatcherVersion",
"getLatestPatcher", "getLatestPatcherSignature", "serverApp") and whose
value says

  status   the HTTP status (200 when missing)
  body     the body as text, or body_b64 the body's bytes in Base64
  ctype    the content type (application/json when missing)
  sign     for the signature: the hexadecimal Ed25519 seed that signs the
           updater body of "getLatestPatcher"; the body is the signature
           in Base64
  cut      send only this many bytes of a body announced in full, then close

A segment missing from the script gives 404. Each request is appended to
the log file given as the second argument as one JSON line: method, path and
body (as Latin-1 text).
"""
import base64
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

SCRIPT = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)


def body_of(entry):
    if "body_b64" in entry:
        return base64.b64decode(entry["body_b64"])
    return entry.get("body", "").encode("latin-1")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        LOG.write(json.dumps({"method": self.command, "path": self.path,
                              "body": body.decode("latin-1")}) + "\n")
        with open(SCRIPT) as f:
            script = json.load(f)
        name = [p for p in self.path.split("/") if p][0]
        entry = script.get(name)
        if entry is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = body_of(entry)
        if "sign" in entry:
            key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(entry["sign"]))
            data = base64.b64encode(key.sign(body_of(script["getLatestPatcher"])))
        self.send_response(entry.get("status", 200))
        self.send_header("Content-Type", entry.get("ctype", "application/json"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if "cut" in entry:
            self.wfile.write(data[:entry["cut"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
