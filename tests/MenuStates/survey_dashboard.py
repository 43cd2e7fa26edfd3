#!/usr/bin/python3
"""A stand-in class dashboard over TLS on 127.0.0.1 for the survey tests.

Usage: survey_dashboard.py CERT KEY MODE LOG
MODE: "ok" answers 200, "error" answers 500, "silent" reads the request and
never answers. Each request is appended to LOG as one JSON line (method,
path, headers, body). The chosen port is printed on stdout, then the server
serves until it is killed.
"""
import http.server
import json
import ssl
import sys
import threading

cert, key, mode, log = sys.argv[1:5]
hold = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": "POST", "path": self.path,
                                  "headers": dict(self.headers.items()),
                                  "body": body}) + "\n")
        if mode == "silent":
            hold.wait(120)
            return
        self.send_response(200 if mode == "ok" else 500)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
