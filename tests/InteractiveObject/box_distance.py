#!/usr/bin/python3
"""Signed distance of points from a posed box, computed independently in float64.

Reads lines "px py pz ax ay az angle scale sx sy sz wx wy wz" (position,
rotation axis and angle in radians, uniform scale, box extents, world point)
and writes one distance per line. The box spans 0..size from the position
along its own axes; the distance is in the box's unscaled units.
"""
import sys

import numpy as np


def rotation(axis, angle):
    a = np.asarray(axis, dtype=np.float64)
    a = a / np.linalg.norm(a)
    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * (k @ k)


def main(source, target):
    rows = np.loadtxt(source, ndmin=2)
    out = []
    for row in rows:
        position, axis, angle, scale = row[0:3], row[3:6], row[6], row[7]
        size, world = row[8:11], row[11:14]
        local = rotation(axis, angle).T @ (world - position) / scale
        q = np.abs(local - size / 2) - size / 2
        out.append(np.linalg.norm(np.maximum(q, 0)) + min(q.max(), 0))
    np.savetxt(target, np.array(out), fmt="%.9f")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
