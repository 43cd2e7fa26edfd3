#!/usr/bin/python3
"""A small S3 endpoint on 127.0.0.1 for the remote Zarr store tests.

usage: s3_fake_server.py <folder> <request-log> <access-key> <secret-key> [--region-mode MODE]

Serves objects from <folder>/<bucket>/<key> for GET and HEAD, addressed
virtual-hosted ("bucket.anything" in the Host header) or path-style. Every
request must carry a SigV4 signature that botocore's own signer, computed
here from the signed headers, reproduces; otherwise 403. A HEAD of a bucket
(no key) is the region lookup: MODE "200" (default) and "403" answer with
"x-amz-bucket-region: eu-west-2", "noheader" answers 200 without it, "500"
answers 500. A signed PUT whose body matches its x-amz-content-sha256
stores the object under <folder>/<bucket>/<key> (400 for a body that does
not match). A GET of a bucket with "list-type=2" lists the stored objects
(ListObjectsV2, its "prefix" honoured). Prints its port on the first line;
logs "METHOD HOST PATH OK|BAD|LIST".
"""
import hashlib
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote
from xml.sax.saxutils import escape

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

folder, log_path, access_key, secret_key = sys.argv[1:5]
region_mode = "200"
if len(sys.argv) > 6 and sys.argv[5] == "--region-mode":
    region_mode = sys.argv[6]
REGION = "eu-west-2"
LOG = open(log_path, "a", buffering=1)
LOCK = threading.Lock()
AUTH_RE = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                     r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


def signature_ok(handler):
    auth = handler.headers.get("Authorization", "")
    m = AUTH_RE.match(auth)
    if not m or m.group(1) != access_key or m.group(4) != "s3":
        return False
    region = m.group(3)
    signed = m.group(5).split(";")
    headers = {}
    for name in signed:
        value = handler.headers.get(name)
        if value is None:
            return False
        headers[name] = value
    url = "http://" + handler.headers["Host"] + handler.path
    request = AWSRequest(method=handler.command, url=url, headers=headers, data=b"")
    request.context["timestamp"] = handler.headers.get("X-Amz-Date")
    signer = S3SigV4Auth(Credentials(access_key, secret_key), "s3", region)
    canonical = signer.canonical_request(request)
    to_sign = signer.string_to_sign(request, canonical)
    return signer.signature(to_sign, request) == m.group(6)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def bucket_and_key(self):
        host = self.headers.get("Host", "").split(":")[0]
        path = unquote(self.path.split("?")[0])
        if host not in ("127.0.0.1", "localhost") and "." in host:
            return host.split(".")[0], path.lstrip("/")
        parts = path.lstrip("/").split("/", 1)
        return parts[0], parts[1] if len(parts) > 1 else ""

    def list_objects(self, bucket):
        """ListObjectsV2 of the bucket's stored objects below "prefix"."""
        good = signature_ok(self)
        with LOCK:
            LOG.write("%s %s %s %s\n" % (self.command, self.headers.get("Host"), self.path,
                                         "LIST" if good else "BAD"))
        if not good:
            self.reply(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
            return
        query = parse_qs(self.path.split("?", 1)[1] if "?" in self.path else "")
        prefix = query.get("prefix", [""])[0]
        root = os.path.join(folder, bucket)
        keys = []
        for base, _, files in os.walk(root):
            for name in files:
                key = os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")
                if key.startswith(prefix):
                    keys.append((key, os.path.getsize(os.path.join(base, name))))
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        body += "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        body += "<Name>%s</Name><Prefix>%s</Prefix><KeyCount>%d</KeyCount>" % (
            escape(bucket), escape(prefix), len(keys))
        body += "<MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated>"
        for key, size in sorted(keys):
            body += "<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (escape(key), size)
        body += "</ListBucketResult>"
        self.reply(200, body.encode(), [("Content-Type", "application/xml")])

    def handle_request_(self):
        bucket, key = self.bucket_and_key()
        if not key and self.command == "GET" and "list-type=2" in self.path:
            self.list_objects(bucket)
            return
        if not key:
            ok = "REGION"
            with LOCK:
                LOG.write("%s %s %s %s\n" % (self.command, self.headers.get("Host"), self.path, ok))
            if region_mode in ("200", "403"):
                self.reply(int(region_mode), headers=[("x-amz-bucket-region", REGION)])
            elif region_mode == "noheader":
                self.reply(200)
            else:
                self.reply(int(region_mode))
            return
        good = signature_ok(self)
        with LOCK:
            LOG.write("%s %s %s %s\n" % (self.command, self.headers.get("Host"), self.path,
                                         "OK" if good else "BAD"))
        if not good:
            self.reply(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
            return
        path = os.path.join(folder, bucket, key)
        if ".." in key.split("/") or not os.path.isfile(path):
            self.reply(404, b"<Error><Code>NoSuchKey</Code></Error>")
            return
        with open(path, "rb") as f:
            data = f.read()
        self.reply(200, data, [("Content-Type", "application/octet-stream")])

    do_GET = do_HEAD = handle_request_

    def do_PUT(self):
        bucket, key = self.bucket_and_key()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        good = bool(key) and signature_ok(self)
        matches = hashlib.sha256(body).hexdigest() == self.headers.get("x-amz-content-sha256")
        with LOCK:
            LOG.write("%s %s %s %s\n" % (self.command, self.headers.get("Host"), self.path,
                                         "OK" if good and matches else "BAD"))
        if not good:
            self.reply(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
            return
        if not matches or ".." in key.split("/"):
            self.reply(400, b"<Error><Code>BadDigest</Code></Error>")
            return
        path = os.path.join(folder, bucket, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        self.reply(200)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
