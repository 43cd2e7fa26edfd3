"""The brightness of the body and of the air in a picture of the CT that
scanner_fixtures.py writes, drawn by `velmora render`.

Usage: scanner_picture.py <view.png> <camera.json> <nx> <ny> <nz>

Each pixel's ray is followed through the box of camera.json (the volume of
nx x ny x nz voxels, voxel (0, 0, 0) at the box's minimum corner). A pixel
whose ray stays inside the soft tissue of the body (well inside the ring of
bone) is a body pixel; one whose ray crosses the box only through the air
around the body is an air pixel. Prints "body <mean> air <mean> (<n> and <m>
pixels)" of the red channel (0 .. 255).
"""
import json
import sys

import numpy as np
from PIL import Image

png, camera_path = sys.argv[1:3]
nx, ny, nz = (int(v) for v in sys.argv[3:6])
camera = json.load(open(camera_path))
W, H = camera["width"], camera["height"]
view = np.array(camera["view"], dtype=np.float64).reshape(4, 4).T
proj = np.array(camera["projection"], dtype=np.float64).reshape(4, 4).T
model = np.array(camera["model"], dtype=np.float64).reshape(4, 4).T
box = np.array(camera["box"], dtype=np.float64)
lo, hi = box[:3], box[3:]
inverse = np.linalg.inv(proj @ view @ model)
picture = np.asarray(Image.open(png).convert("RGB"))[::-1, :, 0].astype(np.float64)

xs = (np.arange(W) + 0.5) / W * 2.0 - 1.0
ys = (np.arange(H) + 0.5) / H * 2.0 - 1.0
ndc_x, ndc_y = np.meshgrid(xs, ys)
ones = np.ones_like(ndc_x)


def unproject(z):
    p = np.stack([ndc_x, ndc_y, z * ones, ones], axis=-1) @ inverse.T
    return p[..., :3] / p[..., 3:4]


origin = unproject(-1.0)
direction = unproject(1.0) - origin
with np.errstate(divide="ignore", invalid="ignore"):
    a = (lo - origin) / direction
    b = (hi - origin) / direction
enter = np.maximum(np.max(np.minimum(a, b), axis=-1), 0.0)
leave = np.minimum(np.min(np.maximum(a, b), axis=-1), 1.0)
hit = leave > enter

# Sixteen points along each ray, in voxel coordinates; the body's ellipse as
# the fixture draws it.
shape = np.array([nx, ny, nz], dtype=np.float64)
radius = []
for t in np.linspace(0.02, 0.98, 16):
    point = origin + direction * (enter + (leave - enter) * t)[..., None]
    voxel = (point - lo) / (hi - lo) * shape
    radius.append(((voxel[..., 0] - 32) / 26.0) ** 2 + ((voxel[..., 1] - 24) / 18.0) ** 2)
radius = np.stack(radius, axis=-1)
body = hit & (radius.max(axis=-1) < 0.5)
air = hit & (radius.min(axis=-1) > 1.15)
if body.sum() < 20 or air.sum() < 20:
    raise SystemExit("the picture shows too little of the body (%d pixels) or the air (%d)" % (
        body.sum(), air.sum()))
print("body %.3f air %.3f (%d and %d pixels)" % (
    picture[body].mean(), picture[air].mean(), body.sum(), air.sum()))
