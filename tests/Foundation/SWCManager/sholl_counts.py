#!/usr/bin/python3
"""Sholl counts computed with numpy from a tree written as text, independently
of the engine: for each sphere j (radius j * r) the number of edges of the
origin's neuron with one end inside (distance <= j * r) and the other outside.

Input lines: "origin X Y Z", "radius R", "shells N", then "edge AX AY AZ BX BY BZ"
(A the parent). Prints "total T" and one line "j count" per sphere 1..N; the
total counts every sphere an edge crosses, beyond N too.
"""
import sys

import numpy as np

origin, radius, shells, edges = None, None, None, []
for line in open(sys.argv[1]):
    parts = line.split()
    if parts[0] == "origin":
        origin = np.array([float(v) for v in parts[1:]], dtype=np.float32)
    elif parts[0] == "radius":
        radius = np.float32(parts[1])
    elif parts[0] == "shells":
        shells = int(parts[1])
    elif parts[0] == "edge":
        edges.append([float(v) for v in parts[1:]])
e = np.array(edges, dtype=np.float32).reshape(-1, 2, 3)
da = np.linalg.norm(e[:, 0, :] - origin, axis=1).astype(np.float32)
db = np.linalg.norm(e[:, 1, :] - origin, axis=1).astype(np.float32)
far = int(np.ceil(max(da.max(), db.max()) / radius)) + 2
total = 0
counts = []
for j in range(1, far + 1):
    r = np.float32(j) * radius
    crossing = int(np.count_nonzero((da <= r) != (db <= r)))
    total += crossing
    if j <= shells:
        counts.append(crossing)
print("total", total)
for j, c in enumerate(counts, 1):
    print(j, c)
