"""Independent ray caster for a whole volume drawn by the octree driver.

Usage: volume_reference.py <folder> <mode> <png> [opacity]
  mode: mip (maximum along the ray) or emission (front-to-back emission and
  absorption, premultiplied, alpha per step 1 - exp(-v * opacity * 0.05)).
The folder holds volume.raw (uint8, x fastest), shape.txt ("X Y Z" voxels),
box.txt (the volume's box in volume space: min x y z max x y z), pvm.raw (16
float32, column-major projection x view x model) and gl.raw (RGBA8 read back
from GL, row 0 at the bottom; its size is given by size.txt "W H"). Samples
are nearest-neighbour every half voxel between where each pixel's ray enters
and leaves the box. Writes GL and reference side by side to <png> and prints
"mean=<mean abs difference 0..1> within=<fraction within 8/255> lit=<fraction
the reference lights>" for the red channel.
"""
import sys

import numpy as np
from PIL import Image

folder, mode, png = sys.argv[1], sys.argv[2], sys.argv[3]
opacity = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
X, Y, Z = (int(v) for v in open(f"{folder}/shape.txt").read().split())
W, H = (int(v) for v in open(f"{folder}/size.txt").read().split())
box = np.array([float(v) for v in open(f"{folder}/box.txt").read().split()])
lo, hi = box[:3], box[3:]
volume = np.fromfile(f"{folder}/volume.raw", dtype=np.uint8).reshape(Z, Y, X) / 255.0
pvm = np.fromfile(f"{folder}/pvm.raw", dtype=np.float32).reshape(4, 4).T.astype(np.float64)
gl = np.fromfile(f"{folder}/gl.raw", dtype=np.uint8).reshape(H, W, 4)
inverse = np.linalg.inv(pvm)

xs = (np.arange(W) + 0.5) / W * 2.0 - 1.0
ys = (np.arange(H) + 0.5) / H * 2.0 - 1.0
ndc_x, ndc_y = np.meshgrid(xs, ys)
ones = np.ones_like(ndc_x)


def unproject(z):
    clip = np.stack([ndc_x, ndc_y, z * ones, ones], axis=-1)
    p = clip @ inverse.T
    return p[..., :3] / p[..., 3:4]


origin = unproject(-1.0)
direction = unproject(1.0) - origin
with np.errstate(divide="ignore", invalid="ignore"):
    inv = 1.0 / direction
    a = (lo - origin) * inv
    b = (hi - origin) * inv
near = np.minimum(a, b)
far = np.maximum(a, b)
enter = np.maximum(np.max(near, axis=-1), 0.0)
leave = np.minimum(np.min(far, axis=-1), 1.0)
hit = leave > enter
extent = hi - lo
step = float(np.min(extent / np.array([X, Y, Z]))) * 0.5
span = (leave - enter) * np.linalg.norm(direction, axis=-1)
count = np.where(hit, np.ceil(span / step), 0).astype(np.int64)
stride = direction * (np.where(hit, (leave - enter) / np.maximum(count, 1), 0.0))[..., None]
point = origin + direction * enter[..., None] + 0.5 * stride
shape = np.array([X, Y, Z])

best = np.zeros((H, W))
colour = np.zeros((H, W))
alpha = np.zeros((H, W))
for i in range(int(count.max()) if hit.any() else 0):
    active = hit & (i < count)
    t = (point - lo) / extent
    index = np.clip(np.floor(t * shape).astype(np.int64), 0, shape - 1)
    value = volume[index[..., 2], index[..., 1], index[..., 0]]
    if mode == "mip":
        best = np.where(active, np.maximum(best, value), best)
    else:
        a_step = 1.0 - np.exp(-value * opacity * 0.05)
        a_step = np.where(active & (alpha <= 0.995), a_step, 0.0)
        colour += (1.0 - alpha) * a_step * value
        alpha += (1.0 - alpha) * a_step
    point = point + stride

reference = np.round(np.clip(best if mode == "mip" else colour, 0.0, 1.0) * 255.0)
rendered = gl[..., 0].astype(np.float64)
difference = np.abs(rendered - reference)
print(f"mean={difference.mean() / 255.0:.6f} within={(difference <= 8).mean():.6f} "
      f"lit={(reference > 0).mean():.6f}")
picture = np.concatenate([rendered, reference], axis=1)[::-1].astype(np.uint8)
Image.fromarray(picture, mode="L").save(png)
