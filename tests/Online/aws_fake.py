#!/usr/bin/python3
"""A small cloud on 127.0.0.1 for the cloud-storage and cloud-machine tests.

usage: aws_fake.py <objects-folder> <request-log> <control.json>

One port serves three services, told apart by the Host header:
  <bucket>.<anything>  S3, virtual-hosted: GET ?prefix= (one page of
                       ListBucketResult), GET, HEAD, PUT, DELETE of
                       <objects-folder>/<bucket>/<key>
  ec2.<region>.<...>   the EC2 Query API: DescribeInstances, StartInstances,
                       StopInstances
  ssm.<region>.<...>   the SSM JSON API: AmazonSSM.SendCommand

Every request must carry a SigV4 signature that botocore's own signer
reproduces from the signed headers and the body (S3SigV4Auth for s3, SigV4Auth
for ec2 and ssm), and a body whose SHA-256 equals x-amz-content-sha256 unless
that says UNSIGNED-PAYLOAD; otherwise 403.

control.json (read at start):
  keys            {access key: secret key} accepted
  expired         access keys answered 400 "ExpiredToken"
  fail_transfers  the first N GETs/PUTs of objects answer 500
  slow_ms         pause per 64 KiB chunk of an object GET, and before a PUT
                  is answered
  instances       EC2 answer: list of reservations, each a list of
                  {"id":..., "state":...}; a missing "id" or "state" leaves
                  that element out of the XML
  next_token      put a nextToken in the EC2 answer
  truncated       mark the S3 listing as truncated

Prints its port on the first line; logs one JSON line per request:
method, service, host, path, query, headers, body (text, or its length for
objects), auth ("OK" or "BAD").
"""
import hashlib
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

folder, log_path = sys.argv[1], sys.argv[2]
CONTROL = json.load(open(sys.argv[3]))
KEYS = CONTROL.get("keys", {})
EXPIRED = set(CONTROL.get("expired", []))
STATE = {"failures_left": CONTROL.get("fail_transfers", 0)}
LOG = open(log_path, "a", buffering=1)
LOCK = threading.Lock()
AUTH_RE = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                     r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


def check_signature(handler, body):
    auth = handler.headers.get("Authorization", "")
    m = AUTH_RE.match(auth)
    if not m or m.group(1) not in KEYS:
        return False, None
    access, region, service = m.group(1), m.group(3), m.group(4)
    headers = {}
    for name in m.group(5).split(";"):
        value = handler.headers.get(name)
        if value is None:
            return False, access
        headers[name] = value
    declared = handler.headers.get("x-amz-content-sha256")
    if declared is not None and declared != "UNSIGNED-PAYLOAD" and declared != hashlib.sha256(body).hexdigest():
        return False, access
    url = "http://" + handler.headers["Host"] + handler.path
    request = AWSRequest(method=handler.command, url=url, headers=headers, data=body)
    request.context["timestamp"] = handler.headers.get("X-Amz-Date")
    token = handler.headers.get("x-amz-security-token")
    credentials = Credentials(access, KEYS[access], token)
    signer = (S3SigV4Auth if service == "s3" else SigV4Auth)(credentials, service, region)
    canonical = signer.canonical_request(request)
    to_sign = signer.string_to_sign(request, canonical)
    return signer.signature(to_sign, request) == m.group(6), access


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", ctype="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def service(self):
        host = self.headers.get("Host", "").split(":")[0]
        if host.startswith("ec2."):
            return "ec2", None
        if host.startswith("ssm."):
            return "ssm", None
        # The bucket is the host without the endpoint's last label(s): the
        # endpoint in the tests is "localhost".
        return "s3", host[: -len(".localhost")] if host.endswith(".localhost") else host

    def record(self, service, body, auth, logged_body=None):
        parts = urlsplit(self.path)
        with LOCK:
            LOG.write(json.dumps({
                "method": self.command, "service": service, "host": self.headers.get("Host"),
                "path": unquote(parts.path), "query": parts.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": logged_body if logged_body is not None else body.decode("latin-1"),
                "auth": "OK" if auth else "BAD"}) + "\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        service, bucket = self.service()
        good, access = check_signature(self, body)
        self.record(service, body, good, len(body) if service == "s3" else None)
        if not good:
            self.reply(403, b"<Error><Code>SignatureDoesNotMatch</Code><Message>bad signature</Message></Error>")
            return
        if access in EXPIRED:
            if service == "ssm":
                self.reply(400, json.dumps({"__type": "ExpiredTokenException",
                                            "message": "The security token included in the request is expired"}).encode(),
                           "application/x-amz-json-1.1")
            elif service == "ec2":
                self.reply(400, b"<Response><Errors><Error><Code>ExpiredToken</Code><Message>token expired"
                                b"</Message></Error></Errors></Response>")
            else:
                self.reply(400, b"<Error><Code>ExpiredToken</Code><Message>The provided token has expired."
                                b"</Message></Error>")
            return
        if service == "ec2":
            return self.ec2(body)
        if service == "ssm":
            return self.reply(200, json.dumps({"Command": {"CommandId": "c-1"}}).encode(), "application/x-amz-json-1.1")
        return self.s3(bucket, body)

    def ec2(self, body):
        form = parse_qs(body.decode(), keep_blank_values=True)
        action = form.get("Action", [""])[0]
        if action == "DescribeInstances":
            out = ["<DescribeInstancesResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">",
                   "<requestId>r-1</requestId><reservationSet>"]
            for reservation in CONTROL.get("instances", []):
                out.append("<item><reservationId>res</reservationId><instancesSet>")
                for instance in reservation:
                    out.append("<item>")
                    if "id" in instance:
                        out.append("<instanceId>%s</instanceId>" % xml_escape(instance["id"]))
                    if "state" in instance:
                        out.append("<instanceState><code>16</code><name>%s</name></instanceState>"
                                   % xml_escape(instance["state"]))
                    out.append("</item>")
                out.append("</instancesSet></item>")
            out.append("</reservationSet>")
            if CONTROL.get("next_token"):
                out.append("<nextToken>more</nextToken>")
            out.append("</DescribeInstancesResponse>")
            return self.reply(200, "".join(out).encode())
        if action in ("StartInstances", "StopInstances"):
            instance = form.get("InstanceId.1", [""])[0]
            if instance == "i-missing":
                return self.reply(400, b"<Response><Errors><Error><Code>InvalidInstanceID.NotFound</Code>"
                                       b"<Message>no such instance</Message></Error></Errors></Response>")
            tag = "StartInstancesResponse" if action == "StartInstances" else "StopInstancesResponse"
            return self.reply(200, ("<%s><instancesSet/></%s>" % (tag, tag)).encode())
        return self.reply(400, b"<Response><Errors><Error><Code>InvalidAction</Code></Error></Errors></Response>")

    def s3(self, bucket, body):
        parts = urlsplit(self.path)
        key = unquote(parts.path).lstrip("/")
        root = os.path.join(folder, bucket)
        if not key and self.command == "GET":
            prefix = parse_qs(parts.query).get("prefix", [""])[0]
            entries = []
            for base, _, files in os.walk(root):
                for name in files:
                    full = os.path.join(base, name)
                    k = os.path.relpath(full, root).replace(os.sep, "/")
                    if k.startswith(prefix):
                        entries.append((k, os.path.getsize(full)))
            out = ["<ListBucketResult><Name>%s</Name><Prefix>%s</Prefix><IsTruncated>%s</IsTruncated>"
                   % (xml_escape(bucket), xml_escape(prefix), "true" if CONTROL.get("truncated") else "false")]
            for k, size in sorted(entries):
                out.append("<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (xml_escape(k), size))
            out.append("</ListBucketResult>")
            return self.reply(200, "".join(out).encode())
        if ".." in key.split("/") or not key:
            return self.reply(400, b"<Error><Code>InvalidKey</Code></Error>")
        path = os.path.join(root, key)
        if self.command in ("GET", "PUT"):
            with LOCK:
                fail = STATE["failures_left"] > 0
                if fail:
                    STATE["failures_left"] -= 1
            if fail:
                return self.reply(500, b"<Error><Code>InternalError</Code><Message>try again</Message></Error>")
        slow = CONTROL.get("slow_ms", 0) / 1000.0
        if self.command == "PUT":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path + ".tmp", "wb") as f:
                f.write(body)
            os.replace(path + ".tmp", path)
            time.sleep(slow)
            return self.reply(200)
        if self.command == "DELETE":
            if os.path.isfile(path):
                os.remove(path)
            return self.reply(204)
        if not os.path.isfile(path):
            return self.reply(404, b"<Error><Code>NoSuchKey</Code><Message>no such key</Message></Error>")
        with open(path, "rb") as f:
            data = f.read()
        if self.command == "HEAD" or not slow:
            return self.reply(200, data, "application/octet-stream")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            for start in range(0, len(data), 65536):
                self.wfile.write(data[start:start + 65536])
                self.wfile.flush()
                time.sleep(slow)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_HEAD = do_PUT = do_DELETE = do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
