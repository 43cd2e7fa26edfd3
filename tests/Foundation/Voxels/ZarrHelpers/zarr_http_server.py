#!/usr/bin/python3
"""Serves a folder over HTTP on 127.0.0.1 for the remote Zarr store tests.

usage: zarr_http_server.py <folder> <request-log> [--delay-ms N] [--faults FILE]
                          [--stall-after N]

http.server's own file handler on a free port, printed on the first line.
Every request is appended to the log as "METHOD PATH" (the path as sent, so
percent-encoding shows). --delay-ms delays every GET. The faults file (JSON)
maps a URL path to "404", "500", "204", "truncate" (half the body, then the
connection closes) or "stall" (no answer at all), or to a hostile answer:
"loop" (a redirect to itself), "huge-length" (announces 10^12 bytes and
sends data), "overlong" (announces 100 bytes and sends megabytes), "endless"
(no length, data without end) or "drip" (one byte every two seconds).
--stall-after N answers N chunk requests (metadata is always answered), then
none at all. Hostile answers stop after a minute at most.
"""
import json
import os
import sys
import threading
import time
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

folder, log_path = sys.argv[1], sys.argv[2]
delay = 0.0
faults_file = None
stall_after = None
chunk_gets = 0
METADATA = (".zattrs", ".zarray", ".zgroup", "zarr.json")
args = sys.argv[3:]
while args:
    if args[0] == "--delay-ms":
        delay = int(args[1]) / 1000.0
        args = args[2:]
    elif args[0] == "--faults":
        faults_file = args[1]
        args = args[2:]
    elif args[0] == "--stall-after":
        stall_after = int(args[1])
        args = args[2:]
    else:
        sys.exit("unknown argument " + args[0])
LOG = open(log_path, "a", buffering=1)
LOCK = threading.Lock()


def faults():
    if not faults_file or not os.path.exists(faults_file):
        return {}
    with open(faults_file) as f:
        return json.load(f)


class Handler(SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def fault(self):
        with LOCK:
            LOG.write("%s %s\n" % (self.command, self.path))
        global chunk_gets
        path = self.path.split("?")[0]
        if stall_after is not None and not path.endswith(METADATA):
            with LOCK:
                chunk_gets += 1
                stalled = chunk_gets > stall_after
            if stalled:
                time.sleep(3600)
                return True
        kind = faults().get(path)
        if kind is None:
            return False
        if kind == "stall":
            time.sleep(3600)
        elif kind == "loop":
            self.send_response(302)
            self.send_header("Location", path)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind in ("huge-length", "overlong", "endless"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if kind == "huge-length":
                self.send_header("Content-Length", str(10 ** 12))
            elif kind == "overlong":
                self.send_header("Content-Length", "100")
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = b"z" * 65536
            until = time.time() + 60
            try:
                while time.time() < until and self.command != "HEAD":
                    self.wfile.write(block)
            except OSError:
                pass
        elif kind == "drip":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(30):
                    if self.command == "HEAD":
                        break
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(2)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "truncate":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"t" * 500)
            self.wfile.flush()
            self.close_connection = True
        else:
            body = b"{\"error\": true}" if kind != "204" else b""
            self.send_response(int(kind))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        return True

    def do_GET(self):
        if self.fault():
            return
        if delay:
            time.sleep(delay)
        super().do_GET()

    def do_HEAD(self):
        if self.fault():
            return
        super().do_HEAD()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


server = Server(("127.0.0.1", 0), partial(Handler, directory=folder))
print(server.server_address[1], flush=True)
server.serve_forever()
