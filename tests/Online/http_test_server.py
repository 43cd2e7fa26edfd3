#!/usr/bin/python3
"""A small HTTP server on 127.0.0.1 for the request layer's tests.

Prints its port on the first line of standard output, then serves until
killed. Each request is appended to the log file given as the first argument
(method, path, then the body length).

  /echo...        200, a JSON description of the request (method, path, query,
                  headers, body)
  /status/N       status N with a JSON body {"status": N}
  /redirect       302 to /echo?redirected=1, with a header of its own
  /gzip           a gzip-encoded text body when the client accepts gzip
  /sized/N        N bytes with Content-Length
  /chunked/N      N bytes without a length (chunked)
  /stall          accepts and never answers
  /stall-body     sends the headers and half the body, then stalls
  /slow/N         N chunks of 100 bytes, one every 300 ms (steady)
  /secret         401 with a cookie and a token in the reply headers
  /loop           302 to itself, for ever
  /redirect-to?url=U  302 to U, as given
  /huge-length    announces 10^12 bytes and sends data until the client leaves
  /endless        no length, data until the client leaves
  /drip           announces 1000 bytes and sends one every 0.5 s
"""
import gzip
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

LOG = open(sys.argv[1], "a", buffering=1) if len(sys.argv) > 1 else None
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, data, ctype="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        body = self.body()
        if LOG:
            with LOCK:
                LOG.write("%s %s %d\n" % (self.command, self.path, len(body)))
        parts = urlsplit(self.path)
        path = parts.path
        if path.startswith("/echo"):
            info = {"method": self.command, "path": path, "query": parts.query,
                    "headers": {k: v for k, v in self.headers.items()},
                    "body": body.decode("latin-1")}
            self.send(200, json.dumps(info).encode(), "application/json; charset=utf-8")
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.send(code, json.dumps({"status": code}).encode())
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/echo?redirected=1")
            self.send_header("X-First-Reply", "yes")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/gzip":
            text = ("velmora " * 1000).encode()
            if "gzip" in (self.headers.get("Accept-Encoding") or ""):
                self.send(200, gzip.compress(text), "text/plain", [("Content-Encoding", "gzip")])
            else:
                self.send(200, text, "text/plain")
        elif path.startswith("/sized/"):
            n = int(path.split("/")[2])
            self.send(200, bytes(i % 251 for i in range(n)), "application/octet-stream")
        elif path.startswith("/chunked/"):
            n = int(path.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = bytes(i % 251 for i in range(n))
            for start in range(0, n, 4096):
                piece = data[start:start + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/stall":
            time.sleep(3600)
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 500)
            self.wfile.flush()
            time.sleep(3600)
        elif path.startswith("/slow/"):
            n = int(path.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(100 * n))
            self.end_headers()
            for _ in range(n):
                self.wfile.write(b"s" * 100)
                self.wfile.flush()
                time.sleep(0.3)
        elif path == "/redirect-to":
            target = dict(kv.split("=", 1) for kv in parts.query.split("&") if "=" in kv)
            self.send_response(302)
            self.send_header("Location", unquote(target.get("url", "/")))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path in ("/huge-length", "/endless"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if path == "/huge-length":
                self.send_header("Content-Length", str(10 ** 12))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.stream_until_gone()
        elif path == "/drip":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
        elif path == "/secret":
            self.send(401, b"{}", "application/json",
                      [("Set-Cookie", "session=cookie-secret-value"),
                       ("X-Amz-Security-Token", "token-secret-value"),
                       ("X-Plain", "visible-value")])
        else:
            self.send(404, b"{}")

    def stream_until_gone(self):
        # At most a minute, so that a client that never stops cannot keep us busy.
        block = b"z" * 65536
        until = time.time() + 60
        try:
            while time.time() < until:
                self.wfile.write(block)
        except OSError:
            pass
        self.close_connection = True

    do_GET = do_POST = do_HEAD = do_PATCH = do_DELETE = do_PUT = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
