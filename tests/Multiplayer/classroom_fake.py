#!/usr/bin/python3
"""A fake backend and object store on 127.0.0.1 for the classroom file sync.

Arguments: the folder of published files (one sub-folder per teacher), the
request log (one JSON line per request: method, path, client secret, body)
and the control file, read anew for every request. Prints its port on the
first line of standard output, then serves until killed.

Control (JSON object):
  secret     the client secret the backend expects (401 otherwise)
  list       key -> checksum text; "auto" takes the CRC-32 of the published
             file (Python zlib.crc32, big-endian, Base64)
  listStatus the status of the file list (200 when missing)
  dropUrls   how many addresses to leave off the end of the reply
  badUrls    filePath -> the address handed out for it instead
  expire     filePath -> how many GETs of it answer 403 before it is served
  missing    filePaths whose GET answers 404
  holdNth    the n-th file GET (from 1) whose body stops half way until the
             file named by gate exists

  GET  /getAdminFiles2/<account>       the list
  POST /getAdminFileDownloadURLs2/     an address per requested file
  GET  /files/<teacher>/<path>?sig     the file's bytes
"""
import base64
import json
import os
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)
CONTROL = sys.argv[3]
LOCK = threading.Lock()
SERVED = {}
GETS = [0]


def control():
    with open(CONTROL) as f:
        return json.load(f)


def checksum(path):
    with open(path, "rb") as f:
        crc = zlib.crc32(f.read())
    return base64.b64encode(crc.to_bytes(4, "big")).decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=b""):
        with LOCK:
            LOG.write(json.dumps({"method": self.command, "path": self.path,
                                  "secret": self.headers.get("vlg-client-secret"),
                                  "body": body.decode("latin-1")}) + "\n")

    def send(self, status, data, ctype="application/json"):
        if not isinstance(data, bytes):
            data = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        c = control()
        path = self.path.split("?")[0]
        if path.startswith("/getAdminFiles2/"):
            if self.headers.get("vlg-client-secret") != c.get("secret"):
                self.send(401, {"error": "secret"})
                return
            listing = {}
            for key, value in c.get("list", {}).items():
                listing[key] = checksum(os.path.join(ROOT, key)) if value == "auto" else value
            self.send(c.get("listStatus", 200), listing)
            return
        if path.startswith("/files/"):
            parts = [urllib.parse.unquote(p) for p in path[len("/files/"):].split("/")]
            teacher, relative = parts[0], "/".join(parts[1:])
            with LOCK:
                SERVED[relative] = SERVED.get(relative, 0) + 1
                count = SERVED[relative]
                GETS[0] += 1
                nth = GETS[0]
            if count <= c.get("expire", {}).get(relative, 0):
                self.send(403, b"<Error>expired</Error>", "application/xml")
                return
            if relative in c.get("missing", []):
                self.send(404, b"<Error>missing</Error>", "application/xml")
                return
            with open(os.path.join(ROOT, teacher, relative), "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if nth == c.get("holdNth"):
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                while not os.path.exists(c["gate"]):
                    time.sleep(0.01)
                self.wfile.write(data[len(data) // 2:])
            else:
                self.wfile.write(data)
            return
        self.send(404, {"error": "no route"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length)
        self.record(body)
        c = control()
        if not self.path.startswith("/getAdminFileDownloadURLs2/"):
            self.send(404, {"error": "no route"})
            return
        if self.headers.get("vlg-client-secret") != c.get("secret"):
            self.send(401, {"error": "secret"})
            return
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        urls = []
        for item in json.loads(body):
            fp = item["filePath"]
            url = c.get("badUrls", {}).get(fp)
            if url is None:
                url = "%s/files/%s/%s?X-Amz-Signature=s3cr3t" % (
                    base, urllib.parse.quote(item["teacherId"]), urllib.parse.quote(fp))
            urls.append(url)
        drop = c.get("dropUrls", 0)
        self.send(200, urls[:len(urls) - drop] if drop else urls)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
