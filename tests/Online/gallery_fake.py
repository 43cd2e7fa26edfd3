#!/usr/bin/python3
"""A fake gallery API server and object store on 127.0.0.1.

Arguments: the folder that receives uploaded objects, the request log (one
JSON line per request: method, path, headers) and the control file, read
anew for every request. Prints its port on the first line of standard
output, then serves until killed.

Control (JSON object):
  noUrl      true: the address request answers 404
  putStatus  the status of a PUT (200 when missing)
  putStall   seconds a PUT waits, having read nothing, before it reads on

  GET /getUrlUpload/<category>/<name>/<size>/  {"url": a presigned address}
  PUT /store/<category>/<name>?X-Amz-Signature=...  stores the body
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STORE = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)
CONTROL = sys.argv[3]
LOCK = threading.Lock()


def control():
    with open(CONTROL) as f:
        return json.load(f)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with LOCK:
            LOG.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()}})
                      + "\n")

    def send(self, status, data):
        data = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        c = control()
        parts = self.path.split("/")
        if len(parts) < 5 or parts[1] != "getUrlUpload" or c.get("noUrl"):
            self.send(404, {"error": "no address"})
            return
        category, name = parts[2], parts[3]
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.send(200, {"url": "%s/store/%s/%s?X-Amz-Signature=abc&X-Amz-Expires=60"
                               % (base, category, name)})

    def do_PUT(self):
        self.record()
        stall = control().get("putStall", 0)
        if stall:
            time.sleep(stall)
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length)
        status = control().get("putStatus", 200)
        if status == 200:
            parts = self.path.split("?")[0].split("/")
            folder = os.path.join(STORE, urllib.parse.unquote(parts[2]))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, urllib.parse.unquote(parts[3])), "wb") as f:
                f.write(body)
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
