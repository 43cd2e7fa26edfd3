#!/usr/bin/python3
"""A fake backend and account service on 127.0.0.1 for the account tests.

Prints its port on the first line of standard output, then serves until
killed. Every request is appended to the log file given as the first argument
as one JSON line: method, path, headers and body.

Backend (under /backend/):
  login/<encoded>/         the encoded text is decoded ("-" -> "+", "_" -> "/");
                           the e-mail address chooses the reply:
                             refused@...   {"user_token": ""}
                             text@...      a plain-text reply
                             broken@...    a 500 with an HTML body
                             anything else a full profile
  loginWithToken/<token>/<account>/
                           token "good-token" a full profile with the
                           refreshed credentials, anything else refused
Account service (under /accounts/):
  users/                   the e-mail address of the body chooses:
                             invalid@... EMAIL_INVALID, taken@... EMAIL_TAKEN,
                             odd@... another error code, else the new user
  passwords/               an empty meta reply
  users/<e-mail>/actions/update-password/
                           "wrong" as old password gives errors
"""
import base64
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

LOG = open(sys.argv[1], "a", buffering=1)
LOCK = threading.Lock()
FUTURE = "2099-01-01T00:00:00"


def profile(token, suffix):
    reply = {
        "user_token": token,
        "user_token_expiration": FUTURE,
        "first_name": "Ada",
        "last_name": "Lovelace",
        "user_role": "teacher",
        "user_email": "ada@example.org",
        "admin_id": "admin-" + suffix,
    }
    for kind in ("", "_dydb_s3"):
        reply["aws_key_id" + kind] = "key" + kind + "-" + suffix
        reply["aws_key_secret" + kind] = "secret" + kind + "-" + suffix
        reply["aws_key_expiration" + kind] = FUTURE
        reply["aws_session_token" + kind] = "session" + kind + "-" + suffix
        reply["aws_role_id" + kind] = "arn:aws:iam::123456789012:role" + kind + ":acct-" + suffix
    return reply


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, data, ctype="application/vnd.api+json"):
        if not isinstance(data, bytes):
            data = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOCK:
            LOG.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items()),
                                  "body": body.decode("latin-1")}) + "\n")
        parts = [p for p in self.path.split("/") if p]
        if parts[:2] == ["backend", "login"] and len(parts) == 3:
            text = base64.b64decode(parts[2].replace("-", "+").replace("_", "/")).decode()
            email = text.split(":", 1)[0]
            if email.startswith("refused@"):
                self.send(200, {"user_token": ""})
            elif email.startswith("text@"):
                self.send(200, b"welcome", "text/plain")
            elif email.startswith("broken@"):
                self.send(500, b"<html>oops</html>", "text/html")
            else:
                self.send(200, profile("token-of-" + email, "login"))
        elif parts[:2] == ["backend", "loginWithToken"] and len(parts) == 4:
            if parts[2] == "good-token":
                self.send(200, profile("fresh-token", "refreshed-" + parts[3]))
            else:
                self.send(200, {"user_token": None})
        elif parts == ["accounts", "users"]:
            email = json.loads(body)["data"]["attributes"]["email"]
            code = {"invalid": "EMAIL_INVALID", "taken": "EMAIL_TAKEN", "odd": "RATE_LIMITED"}
            prefix = email.split("@")[0]
            if prefix in code:
                self.send(422, {"errors": [{"code": code[prefix]}]})
            else:
                self.send(201, {"data": {"type": "users", "id": "7"}})
        elif parts == ["accounts", "passwords"]:
            self.send(200, {"meta": {}})
        elif parts[:2] == ["accounts", "users"] and parts[3:] == ["actions", "update-password"]:
            old = json.loads(body)["meta"]["oldPassword"]
            if old == "wrong":
                self.send(403, {"errors": [{"code": "PASSWORD_INVALID"}]})
            else:
                self.send(200, {"meta": {"email": unquote(parts[2])}})
        else:
            self.send(404, {"errors": [{"code": "NOT_FOUND"}]})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
