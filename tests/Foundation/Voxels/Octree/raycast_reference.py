"""Independent maximum-projection ray caster for one brick.

Reads volume.raw (64^3 uint8, x fastest), pvw.raw (16 float32, column-major
projection x view x world) and gl.raw (256x256 RGBA8 read back from GL, row 0
at the bottom) from the folder given first; writes the GL picture and the
reference side by side as a PNG (second argument) and prints
"mean=<mean abs difference, 0..1> within=<fraction within 8/255> lit=<fraction
of pixels the reference lights>".

The brick is centred at the origin with half extent 0.5 and is sampled
nearest-neighbour; each pixel's ray is marched from where it enters the
brick to where it leaves, in steps of half a voxel.
"""
import sys

import numpy as np
from PIL import Image

folder, png = sys.argv[1], sys.argv[2]
N = 64
SIZE = 256
volume = np.fromfile(f"{folder}/volume.raw", dtype=np.uint8).reshape(N, N, N)  # z, y, x
pvw = np.fromfile(f"{folder}/pvw.raw", dtype=np.float32).reshape(4, 4).T  # to row-major
gl = np.fromfile(f"{folder}/gl.raw", dtype=np.uint8).reshape(SIZE, SIZE, 4)
inverse = np.linalg.inv(pvw.astype(np.float64))

half = 0.5
centres = (np.arange(SIZE) + 0.5) / SIZE * 2.0 - 1.0
ndc_x, ndc_y = np.meshgrid(centres, centres)  # rows from the bottom, as GL reads back
ones = np.ones_like(ndc_x)


def unproject(z):
    clip = np.stack([ndc_x, ndc_y, z * ones, ones], axis=-1)
    p = clip @ inverse.T
    return p[..., :3] / p[..., 3:4]


origin = unproject(-1.0)
direction = unproject(1.0) - origin
with np.errstate(divide="ignore", invalid="ignore"):
    inv = 1.0 / direction
    a = (-half - origin) * inv
    b = (half - origin) * inv
lo = np.minimum(a, b)
hi = np.maximum(a, b)
enter = np.maximum(np.maximum(lo[..., 0], lo[..., 1]), np.maximum(lo[..., 2], 0.0))
leave = np.minimum(np.minimum(hi[..., 0], hi[..., 1]), np.minimum(hi[..., 2], 1.0))
hit = leave > enter

step_length = (2.0 * half / N) * 0.5
span = (leave - enter) * np.linalg.norm(direction, axis=-1)
count = np.clip(np.ceil(np.where(hit, span, 0.0) / step_length), 1, 2048).astype(np.int64)
stride = direction * ((leave - enter) / count)[..., None]
point = origin + direction * enter[..., None] + 0.5 * stride

best = np.zeros((SIZE, SIZE))
for i in range(int(count[hit].max()) if hit.any() else 0):
    active = hit & (i < count)
    t = point / (2.0 * half) + 0.5
    index = np.clip(np.floor(t * N).astype(np.int64), 0, N - 1)
    value = volume[index[..., 2], index[..., 1], index[..., 0]] / 255.0
    best = np.where(active, np.maximum(best, value), best)
    point = point + stride

reference = np.round(np.clip(best, 0.0, 1.0) * 255.0)
rendered = gl[..., 0].astype(np.float64)
difference = np.abs(rendered - reference) / 255.0
mean = difference.mean()
within = (np.abs(rendered - reference) <= 8).mean()
lit = (reference > 0).mean()

picture = np.concatenate([rendered, reference], axis=1)[::-1].astype(np.uint8)
Image.fromarray(picture, mode="L").save(png)
print(f"mean={mean:.6f} within={within:.6f} lit={lit:.6f}")
