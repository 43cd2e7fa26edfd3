"""Checks a picture written by `velmora render` against an independent ray
caster over the source TIFF stack.

Usage: render_reference.py <stack.tif|image.nii[.gz]> <camera.json> <view.png> <info.json|none> <mode> [opacity]
mode: mip, emission or mean (the mean along the ray through the box). The stack is read with tifffile (pages z, rows y,
columns x), a NIfTI image with nibabel (first index x), 8-bit or 16-bit
(signed 16-bit NIfTI samples raised by 32768, as the engine stores them; a
TIFF's keep their bits), and fills the box of camera.json (the image without its padding;
voxel (0, 0, 0) at the box's minimum corner); values pass through the
display window and threshold camera.json gives (fractions of the range).
Rays are marched every half voxel with nearest samples. Prints "mean=<mean abs
difference 0..1> within=<fraction within 8/255> lit=<fraction lit>
correlation=<of picture and reference>" for the red channel (PNG rows top
first).
"""
import json
import sys

import numpy as np
import tifffile
from PIL import Image

stack_path, camera_path, png_path, info_path, mode = sys.argv[1:6]
opacity = float(sys.argv[6]) if len(sys.argv) > 6 else 1.0
camera = json.load(open(camera_path))
if stack_path.endswith((".nii", ".nii.gz")):
    import nibabel

    stack = np.asarray(nibabel.load(stack_path).dataobj).T
    if stack.dtype.kind == "i" and stack.dtype.itemsize == 2:
        stack = (stack.astype(np.int32) + 32768).astype(np.uint16)
else:
    stack = tifffile.imread(stack_path)
if stack.dtype.itemsize == 1:
    volume = stack.view(np.uint8) / 255.0
elif stack.dtype.itemsize == 2:
    volume = stack.astype(stack.dtype.newbyteorder("=")).view(np.uint16) / 65535.0
else:
    raise SystemExit("8-bit and 16-bit images only")
pz, py, px = stack.shape
window = camera.get("window", [0.0, 1.0])
threshold = camera.get("threshold", [0.0, 1.0])
keep = (volume >= threshold[0]) & (volume <= threshold[1])
volume = np.where(keep, np.clip((volume - window[0]) / max(window[1] - window[0], 1e-6), 0.0, 1.0), 0.0)
W, H = camera["width"], camera["height"]
view = np.array(camera["view"], dtype=np.float64).reshape(4, 4).T
proj = np.array(camera["projection"], dtype=np.float64).reshape(4, 4).T
model = np.array(camera["model"], dtype=np.float64).reshape(4, 4).T
box = np.array(camera["box"], dtype=np.float64)
lo, hi = box[:3], box[3:]
inverse = np.linalg.inv(proj @ view @ model)
picture = np.asarray(Image.open(png_path).convert("RGB"))[::-1, :, 0].astype(np.float64)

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
shape = np.array([px, py, pz])
extent = hi - lo
step = float(np.min(extent / shape)) * 0.5
count = np.where(hit, np.ceil((leave - enter) * np.linalg.norm(direction, axis=-1) / step), 0).astype(np.int64)
stride = direction * np.where(hit, (leave - enter) / np.maximum(count, 1), 0.0)[..., None]
point = origin + direction * enter[..., None] + 0.5 * stride
best = np.zeros((H, W))
colour = np.zeros((H, W))
alpha = np.zeros((H, W))
total = np.zeros((H, W))
for i in range(int(count.max()) if hit.any() else 0):
    active = hit & (i < count)
    index = np.clip(np.floor((point - lo) / extent * shape).astype(np.int64), 0, shape - 1)
    value = volume[index[..., 2], index[..., 1], index[..., 0]]
    if mode == "mip":
        best = np.where(active, np.maximum(best, value), best)
    elif mode == "mean":
        total += np.where(active, value, 0.0)
    else:
        step_alpha = np.where(active & (alpha <= 0.995), 1.0 - np.exp(-value * opacity * 0.05), 0.0)
        colour += (1.0 - alpha) * step_alpha * value
        alpha += (1.0 - alpha) * step_alpha
    point = point + stride
if mode == "mean":
    colour = total / np.maximum(count, 1)
reference = np.round(np.clip(best if mode == "mip" else colour, 0.0, 1.0) * 255.0)
difference = np.abs(picture - reference)
correlation = np.corrcoef(picture.ravel(), reference.ravel())[0, 1] if reference.std() > 0 else 0.0
print(f"mean={difference.mean() / 255.0:.6f} within={(difference <= 8).mean():.6f} "
      f"lit={(reference > 0).mean():.6f} correlation={correlation:.6f}")
