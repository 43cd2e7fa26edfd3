#!/usr/bin/python3
"""A DVID grayscale instance on 127.0.0.1 for the DVID slice tests.

usage: dvid_fake.py <volume.npy> <voxel size "x,y,z"> <request log> [mode]

Serves, for any UUID and instance name (both logged as received):
  GET /api/node/<uuid>/<name>/info   {"Extended": {"VoxelSize": [x, y, z]}}
  GET /api/node/<uuid>/<name>/arb/<top left>/<top right>/<bottom left>/<res>/png
      the plane through the three real-world points ("x_y_z", voxel
      coordinates times the voxel size), (|tr - tl| / res + 1) by
      (|bl - tl| / res + 1) pixels, each the nearest voxel of the uint8
      volume (z, y, x order; 0 outside), as an 8-bit grey PNG.

mode: "short" answers every plane one row short; "slow-first" holds the first
plane request 1.5 s; "slow" holds every plane request 3 s; "missing" answers
every plane 404; "wide" answers every plane one column too wide.
Prints its port on the first line; logs one JSON line per request when it
arrives: method, path, and for planes "start"; a second line "done" when
answered.
"""
import io
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import numpy as np
from PIL import Image

volume = np.load(sys.argv[1])
voxel = np.array([float(v) for v in sys.argv[2].split(",")])
log_path = sys.argv[3]
mode = sys.argv[4] if len(sys.argv) > 4 else ""
lock = threading.Lock()
planes = [0]


def log(entry):
    with lock:
        with open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def point(text):
    return np.array([float(v) for v in text.split("_")])


def plane(tl, tr, bl, res):
    width = int(round(np.linalg.norm(tr - tl) / res)) + 1
    height = int(round(np.linalg.norm(bl - tl) / res)) + 1
    a = (tr - tl) / max(width - 1, 1)
    b = (bl - tl) / max(height - 1, 1)
    j, i = np.mgrid[0:height, 0:width]
    world = tl + i[..., None] * a + j[..., None] * b
    v = np.rint(world / voxel).astype(np.int64)
    out = np.zeros((height, width), np.uint8)
    inside = ((v >= 0) & (v < np.array(volume.shape[::-1]))).all(axis=-1)
    out[inside] = volume[v[inside][:, 2], v[inside][:, 1], v[inside][:, 0]]
    return out


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")
        # "", "api", "node", uuid, name, endpoint, ...
        entry = {"method": "GET", "path": url.path, "query": url.query}
        if len(parts) < 6 or parts[1:3] != ["api", "node"]:
            log(entry)
            return self.answer(404, b"no such endpoint", "text/plain")
        entry["uuid"] = urllib.parse.unquote(parts[3])
        entry["name"] = urllib.parse.unquote(parts[4])
        if parts[5] == "info":
            log(entry)
            body = json.dumps({"Base": {"TypeName": "uint8blk"},
                               "Extended": {"VoxelSize": list(voxel)}}).encode()
            return self.answer(200, body, "application/json")
        if parts[5] == "arb" and len(parts) == 11 and parts[10] == "png":
            with lock:
                planes[0] += 1
                first = planes[0] == 1
            entry["event"] = "start"
            log(entry)
            if mode == "missing":
                log(dict(entry, event="done"))
                return self.answer(404, b"no such plane", "text/plain")
            if mode == "slow" or (mode == "slow-first" and first):
                time.sleep(3.0 if mode == "slow" else 1.5)
            image = plane(point(parts[6]), point(parts[7]), point(parts[8]), float(parts[9]))
            if mode == "short":
                image = image[:-1]
            if mode == "wide":
                image = np.concatenate([image, image[:, :1]], axis=1)
            buffer = io.BytesIO()
            Image.fromarray(image, mode="L").save(buffer, format="PNG")
            try:
                self.answer(200, buffer.getvalue(), "image/png")
            except (BrokenPipeError, ConnectionResetError):
                pass
            log(dict(entry, event="done"))
            return
        log(entry)
        return self.answer(400, b"bad request", "text/plain")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
