#!/usr/bin/python3
"""A stand-in for the cloud slide service on 127.0.0.1.

Usage: slide_service_fake.py SECRET ANSWERS LOG

GET /getSlide?adminID=..&fileName=.. is answered only when the header
"vlg-client-secret" equals SECRET (else 403). ANSWERS is a JSON file, read
again for every request, mapping the decoded fileName to {"status": int,
"body": text, "type": content type}; a name without an answer gets 404.
Each request is appended to LOG as one JSON line: the path, the decoded
query (every value of every key), whether the secret matched, the
Content-Type header. Prints "PORT PID" once listening.
"""
import http.server
import json
import os
import sys
import threading
import urllib.parse

SECRET, ANSWERS, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        secret_ok = self.headers.get("vlg-client-secret") == SECRET
        with LOCK:
            with open(LOG, "a") as log:
                log.write(json.dumps({"path": url.path, "query": query, "secret_ok": secret_ok,
                                      "content_type": self.headers.get("Content-Type")}) + "\n")
            try:
                with open(ANSWERS) as f:
                    answers = json.load(f)
            except (OSError, ValueError):
                answers = {}
        names = query.get("fileName", [])
        answer = {"status": 404, "body": "", "type": "text/plain"}
        if not secret_ok:
            answer = {"status": 403, "body": "", "type": "text/plain"}
        elif url.path == "/getSlide" and len(names) == 1 and names[0] in answers:
            answer = answers[names[0]]
        data = answer.get("body", "").encode()
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", answer.get("type", "application/json"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()
