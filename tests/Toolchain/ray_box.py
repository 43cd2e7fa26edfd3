#!/usr/bin/python3
"""The ray caster tool's box by numpy, for one pose of the controller.

usage: ray_box.py mode ratio side length Ti(16) W(16) Rot(16) R(16) p(3)

Matrices column after column. Ti: world to object (corrected); W: the
controller's rotation in the world; Rot: the project's rotation; R: its
model-to-world matrix; p: the controller in object space. Prints the box's
model matrix (16 numbers, column after column) and whether it is flipped.
"""
import sys

import numpy as np


def matrix(values):
    return np.array(values, dtype=np.float64).reshape(4, 4).T


args = [float(v) for v in sys.argv[1:]]
mode, ratio, side, length = int(args[0]), args[1], args[2], args[3]
Ti, W, Rot, R = (matrix(args[4 + 16 * k:20 + 16 * k]) for k in range(4))
p = np.array(args[68:71] + [1.0])

local = np.diag([ratio * side, ratio * length, ratio * side, 1.0])
shift = np.eye(4)
shift[:3, 3] = [0.0, -1.0, -1.0]
local = local @ shift
flipped = False
if mode == 0:
    pose = Ti @ W
else:
    d = W @ np.array([0.0, -1.0, 0.0, 0.0])
    lock = np.eye(4)
    axis = np.zeros(4)
    if mode == 1:
        lock[:, 0], lock[:, 1], lock[:, 2] = [1, 0, 0, 0], [0, 0, 1, 0], [0, -1, 0, 0]
        axis = -R[:, 2]
    elif mode == 2:
        lock[:, 0], lock[:, 1], lock[:, 2] = [0, 1, 0, 0], [-1, 0, 0, 0], [0, 0, 1, 0]
        axis = R[:, 0]
    elif mode == 3:
        axis = -R[:, 1]
    flipped = float(axis @ d) < 0.0
    pose = lock @ Ti @ Rot
pose[:, 3] = p
box = pose @ np.diag([1.0, -1.0, -1.0, 1.0]) @ local if flipped else pose @ local
print(" ".join("%.9g" % v for v in box.T.ravel()), int(flipped))
