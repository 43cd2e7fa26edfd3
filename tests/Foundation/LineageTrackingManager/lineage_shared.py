"""Decodes a lineage graph's shared form with struct alone and prints
"version points links tracks", then each point, link and track."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
at = 0


def take(fmt):
    global at
    values = struct.unpack_from("<" + fmt, data, at)
    at += struct.calcsize("<" + fmt)
    return values


(version,) = take("i")
(n_points,) = take("i")
points = [take("qqi3fH") for _ in range(n_points)]
(n_links,) = take("i")
links = [take("qq") for _ in range(n_links)]
(n_tracks,) = take("i")
tracks = [take("qqq3iH") for _ in range(n_tracks)]
assert at == len(data), (at, len(data))
print(version, n_points, n_links, n_tracks)
for key, pid, frame, x, y, z, v in points:
    print("point", key, pid, frame, "%g %g %g" % (x, y, z), v)
for parent, child in links:
    print("link", parent, child)
for key, tid, first, r, g, b, v in tracks:
    print("track", key, tid, first, r, g, b, v)
