#!/usr/bin/python3
"""A stub of the web archive's REST interface on 127.0.0.1, for the BossDB
reader's tests and benchmark.

Prints its port on the first line, then serves until killed. Each request is
appended to the log file (first argument) as one JSON line: the raw path and
the Authorization and Accept headers.

Every collection holds every experiment name; the experiment's name picks the
behaviour of its answers:
  (any)            frame "frame1": 0..1000 on each axis, micrometers,
                   x_voxel_size 4.7, y_voxel_size 2, no z_voxel_size;
                   channels ch8 (uint8), ch64 (uint64), ch16 (uint16, base_resolution 2)
  split            a cutout wider than 40 voxels on any axis: 400 {"code": 2000}
  flaky            the first request of each cutout: 404 {"message": "not yet there"}
  broken           every cutout: 500 {"message": "always broken"}
  nonjson          metadata answered as text/plain
  wrongtypes       metadata whose values have the wrong types
  trunc, corrupt, huge, wrongsize   cutouts with a damaged Blosc body
  stall            cutouts never answered
  only64           one channel, uint64
  upper            channels ch8 and UPPER (datatype "UINT16", upper case)
  bench            textured, noisy voxels (not the formula below); each body is
                   made once and then served from memory
The frame "nounit" (experiment "nounit") has no voxel_unit and the unit "parsecs" is
served by experiment "parsecs".

Voxel (x, y, z) at time t holds (x * 7 + y * 13 + z * 31 + t * 3) of the
channel's type (wrapping).
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

import blosc
import numpy as np

LOG = open(sys.argv[1], "a", buffering=1) if len(sys.argv) > 1 else None
LOCK = threading.Lock()
SEEN = set()
BODIES = {}
TYPES = {"ch8": "uint8", "ch64": "uint64", "ch16": "uint16"}


def volume(dtype, x0, x1, y0, y1, z0, z1, t):
    z, y, x = np.meshgrid(np.arange(z0, z1), np.arange(y0, y1), np.arange(x0, x1), indexing="ij")
    return (x * 7 + y * 13 + z * 31 + t * 3).astype(np.uint64).astype(dtype)


def textured(dtype, x0, x1, y0, y1, z0, z1):
    """Smooth structures with noise, as a microscope records them."""
    z, y, x = np.meshgrid(np.arange(z0, z1), np.arange(y0, y1), np.arange(x0, x1), indexing="ij")
    signal = 1500 + 900 * np.sin(x / 9.0) * np.cos(y / 13.0) + 400 * np.sin((x + y + z) / 21.0)
    noise = np.random.default_rng(x0 * 7 + y0 * 13 + z0).normal(0, 40, signal.shape)
    return np.clip(signal + noise, 0, np.iinfo(dtype).max).astype(dtype)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, data, ctype="application/json"):
        if not isinstance(data, bytes):
            data = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if LOG:
            with LOCK:
                LOG.write(json.dumps({"path": self.path,
                                      "auth": self.headers.get("Authorization"),
                                      "accept": self.headers.get("Accept")}) + "\n")
        raw = self.path.split("?")[0].strip("/").split("/")
        seg = [unquote(s) for s in raw]
        # seg[0] is the API version
        if seg[1:2] == ["collection"]:
            return self.metadata(seg[2:])
        if seg[1:2] == ["coord"]:
            return self.frame(seg[2] if len(seg) > 2 else "")
        if seg[1:2] == ["cutout"]:
            return self.cutout(seg[2:])
        self.send(404, {"message": "no such resource"})

    def json(self, experiment, value):
        if experiment == "nonjson":
            return self.send(200, json.dumps(value).encode(), "text/plain")
        self.send(200, value)

    def metadata(self, rest):
        if not rest:
            return self.send(200, {"collections": ["col1", "my coll", 42, None, {"x": 1}]})
        if len(rest) == 2:
            return self.send(200, {"experiments": ["exp1", "split"]})
        experiment = rest[2]
        if len(rest) == 3:
            if experiment == "wrongtypes":
                return self.send(200, {"coord_frame": ["frame1"], "channels": {"a": 1}})
            frame = {"nounit": "nounit", "parsecs": "parsecs"}.get(experiment, "frame1")
            return self.json(experiment, {"channels": ["ch8", "ch64", "ch16"], "coord_frame": frame})
        if len(rest) == 4:
            if experiment == "wrongtypes":
                return self.send(200, {"channels": [{"a": 1}, 7, "ch8"]})
            if experiment == "only64":
                return self.send(200, {"channels": ["ch64"]})
            if experiment == "upper":
                return self.send(200, {"channels": ["ch8", "UPPER"]})
            return self.json(experiment, {"channels": ["ch8", "ch64", "ch16"]})
        channel = rest[4]
        if channel == "UPPER":
            return self.send(200, {"datatype": "UINT16"})
        if experiment == "wrongtypes":
            return self.send(200, {"datatype": 8, "base_resolution": "zero"})
        return self.json(experiment, {"name": channel, "datatype": TYPES.get(channel, "float"),
                                      "base_resolution": 2 if channel == "ch16" else 0})

    def frame(self, name):
        if name == "wrongframe":
            return self.send(200, {"x_start": "a", "x_stop": 1e300, "voxel_unit": 5})
        value = {"name": name, "x_start": 0, "x_stop": 1000, "y_start": 0, "y_stop": 1000,
                 "z_start": 0, "z_stop": 1000, "x_voxel_size": 4.7, "y_voxel_size": 2,
                 "voxel_unit": "micrometers"}
        if name == "nounit":
            del value["voxel_unit"]
        if name == "parsecs":
            value["voxel_unit"] = "parsecs"
        self.send(200, value)

    def cutout(self, rest):
        collection, experiment, channel, resolution = rest[:4]
        (x0, x1), (y0, y1), (z0, z1), (t0, t1) = [map(int, r.split(":")) for r in rest[4:8]]
        key = self.path
        if experiment == "stall":
            time.sleep(3600)
            return
        if experiment == "split" and max(x1 - x0, y1 - y0, z1 - z0) > 40:
            return self.send(400, {"code": 2000, "message": "cutout too large"})
        if experiment == "broken":
            return self.send(500, {"message": "always broken"})
        if experiment == "flaky":
            with LOCK:
                first = key not in SEEN
                SEEN.add(key)
            if first:
                return self.send(404, {"message": "not yet there"})
        dtype = TYPES.get(channel, "uint8")
        if experiment == "bench":
            with LOCK:
                body = BODIES.get(key)
            if body is None:
                body = blosc.compress(textured(dtype, x0, x1, y0, y1, z0, z1).tobytes(),
                                      typesize=np.dtype(dtype).itemsize, cname="lz4")
                with LOCK:
                    BODIES[key] = body
            return self.send(200, body, "application/blosc")
        data = volume(dtype, x0, x1, y0, y1, z0, z1, t0).tobytes()
        body = blosc.compress(data, typesize=np.dtype(dtype).itemsize)
        if experiment == "trunc":
            body = body[: len(body) // 2]
        elif experiment == "corrupt":
            body = body[:16] + bytes(len(body) - 16)
        elif experiment == "huge":
            body = bytearray(body)
            body[4:8] = (0xFFFFFFFF).to_bytes(4, "little")  # claims 4 GiB
            body = bytes(body)
        elif experiment == "wrongsize":
            body = blosc.compress(data + data, typesize=np.dtype(dtype).itemsize)
        self.send(200, body, "application/blosc")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
