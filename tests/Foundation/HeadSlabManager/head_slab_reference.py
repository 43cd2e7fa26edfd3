"""The head slab's two planes computed independently with numpy (float64)
from the viewer and the project's placement, compared with the engine's.

usage: head_slab_reference.py poses.txt
Each line: world matrix W (16, column major), eye (3), translation (3),
rotation (16, column major), scale, correction scale (3), width, then the
engine's near plane (4) and far plane (4). Prints the largest error of a
plane component relative to max(1, |component|)."""
import sys

import numpy as np


def mat(values):
    return np.array(values, dtype=np.float64).reshape(4, 4).T


worst = 0.0
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    if not v:
        continue
    W = mat(v[0:16])
    eye = np.array(v[16:19])
    t = np.array(v[19:22])
    R = mat(v[22:38])
    s = v[38]
    c = np.array(v[39:42])
    width = v[42]
    engine = np.array(v[43:51])
    # Project space to world: translate, rotate, scale uniformly, then the
    # per-axis correction.
    T = np.eye(4)
    T[:3, 3] = t
    transform = T @ R @ np.diag([s, s, s, 1.0])
    corrected = transform @ np.diag([c[0], c[1], c[2], 1.0])
    forward = -W[:3, 2]
    p0 = eye + 0.4 * forward
    p1 = p0 + forward * width * s
    to_project = np.linalg.inv(corrected)
    q0 = (to_project @ np.append(p0, 1.0))[:3]
    q1 = (to_project @ np.append(p1, 1.0))[:3]
    n = (np.linalg.inv(transform) @ np.append(forward, 0.0))[:3] * c
    n /= np.linalg.norm(n)
    expected = np.concatenate([n, [-n @ q0], -n, [n @ q1]])
    error = np.abs(engine - expected) / np.maximum(1.0, np.abs(expected))
    worst = max(worst, float(error.max()))
print("%.3g" % worst)
