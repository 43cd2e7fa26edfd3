"""Finds the brick outlines in a `velmora render` picture: the pixels where
a picture drawn with "showSubBoundBoxs" on differs from the same picture with
it off, and how many of them lie on the projected edges of the project's
bricks (any level of the pyramid).

Usage: brick_outlines.py <camera.json> <info.json> <off.png> <on.png>
Prints "differing=<pixels> near=<fraction of them within 2 pixels of a
projected brick edge>".
"""
import json
import sys

import numpy as np
from PIL import Image

camera_path, info_path, off_path, on_path = sys.argv[1:5]
camera = json.load(open(camera_path))
info = json.load(open(info_path))
off = np.asarray(Image.open(off_path).convert("RGB")).astype(int)
on = np.asarray(Image.open(on_path).convert("RGB")).astype(int)
H, W = off.shape[:2]
differing = np.any(off != on, axis=-1)

view = np.array(camera["view"], dtype=np.float64).reshape(4, 4).T
proj = np.array(camera["projection"], dtype=np.float64).reshape(4, 4).T
model = np.array(camera["model"], dtype=np.float64).reshape(4, 4).T
box = np.array(camera["box"], dtype=np.float64)
lo, hi = box[:3], box[3:]
size = np.array(info["size"], dtype=np.float64)
padded = np.array(info["paddedSize"], dtype=np.float64)
block = np.array(info["blockSize"], dtype=np.float64)
voxel = (hi - lo) / size
matrix = proj @ view @ model

near_edge = np.zeros((H, W), dtype=bool)
t = np.linspace(0.0, 1.0, 2000)
for level in range(int(info["levels"])):
    step = block * 2 ** level
    counts = np.ceil(padded / step).astype(int)
    planes = [lo[a] + np.arange(counts[a] + 1) * step[a] * voxel[a] for a in range(3)]
    for axis in range(3):
        u, v = [a for a in range(3) if a != axis]
        for pu in planes[u]:
            for pv in planes[v]:
                points = np.zeros((t.size, 4))
                points[:, axis] = planes[axis][0] + t * (planes[axis][-1] - planes[axis][0])
                points[:, u] = pu
                points[:, v] = pv
                points[:, 3] = 1.0
                clip = points @ matrix.T
                ahead = clip[:, 3] > 1e-6
                ndc = clip[ahead, :2] / clip[ahead, 3:4]
                px = np.floor((ndc[:, 0] + 1.0) * 0.5 * W).astype(int)
                py = np.floor((1.0 - (ndc[:, 1] + 1.0) * 0.5) * H).astype(int)
                for dy in range(-2, 3):
                    for dx in range(-2, 3):
                        x, y = px + dx, py + dy
                        keep = (x >= 0) & (x < W) & (y >= 0) & (y < H)
                        near_edge[y[keep], x[keep]] = True

count = int(differing.sum())
near = float((differing & near_edge).sum()) / count if count else 0.0
print("differing=%d near=%.4f" % (count, near))
