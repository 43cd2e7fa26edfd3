"""Arcball rotation between two cursor positions, written independently with
numpy: reads JSON {projection, view, model (16 floats, column-major),
from: [x, y, W, H], to: [x, y, W, H]} on stdin and prints the 4x4 rotation
(column-major, 16 floats)."""
import json
import sys

import numpy as np


def point(x, y, w, h):
    px, py = 2.0 * x / w - 1.0, 2.0 * (h - y) / h - 1.0
    if w < h:
        py *= h / w
    else:
        px *= w / h
    px, py = np.clip(px, -1, 1), np.clip(py, -1, 1)
    q = px * px + py * py
    if q > 1:
        n = np.sqrt(q)
        return np.array([px / n, py / n, 0.0, 1.0])
    return np.array([px, py, -np.sqrt(1 - q), 1.0])


def matrix(values):
    return np.array(values, dtype=np.float64).reshape(4, 4, order="F")


def main():
    job = json.load(sys.stdin)
    p, v, m = (matrix(job[k]) for k in ("projection", "view", "model"))
    ip, imv = np.linalg.inv(p), np.linalg.inv(v @ m)

    def direction(a):
        e = ip @ a
        e = e / e[3]
        d = (imv @ np.array([e[0], e[1], e[2], 1.0]))[:3] - imv[:3, 3]
        return d / np.linalg.norm(d)

    u = direction(point(*job["from"]))
    w = direction(point(*job["to"]))
    axis = np.cross(w, u)
    r = np.eye(4)
    if np.linalg.norm(axis) > 0:
        k = axis / np.linalg.norm(axis)
        angle = np.arccos(min(1.0, float(u @ w)))
        kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
        r[:3, :3] = np.eye(3) + np.sin(angle) * kx + (1 - np.cos(angle)) * (kx @ kx)
    print(" ".join(repr(float(x)) for x in r.reshape(16, order="F")))


if __name__ == "__main__":
    main()
