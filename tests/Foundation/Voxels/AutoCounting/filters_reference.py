#!/usr/bin/python3
"""scipy.ndimage reference of the counter's tile filters.

Arguments: folder, x, y, z, kx, ky, kz, threshold (0..1).
Reads input.raw (the 8-bit tile, x fastest) and gpu_smoothed.raw (the GPU's
smoothed tile); writes smoothed.raw (thresholded, then a box mean of k
voxels along x, y and z with scipy.ndimage.convolve1d, 'nearest' edges,
each pass rounded to 8 bits as the GPU stores it) and edt.raw (float32
scipy.ndimage.distance_transform_edt of gpu_smoothed >= threshold).
"""
import os
import sys

import numpy as np
from scipy import ndimage

folder = sys.argv[1]
x, y, z, kx, ky, kz = (int(v) for v in sys.argv[2:8])
threshold = float(sys.argv[8])
shape = (z, y, x)
tile = np.fromfile(os.path.join(folder, "input.raw"), dtype=np.uint8).reshape(shape)
values = tile.astype(np.float64)
values[tile / 255.0 < threshold] = 0.0
for axis, k in ((2, kx), (1, ky), (0, kz)):
    values = ndimage.convolve1d(values, np.full(k, 1.0 / k), axis=axis, mode="nearest")
    values = np.clip(np.floor(values + 0.5), 0, 255)
values.astype(np.uint8).tofile(os.path.join(folder, "smoothed.raw"))
gpu = np.fromfile(os.path.join(folder, "gpu_smoothed.raw"), dtype=np.uint8).reshape(shape)
inside = gpu / 255.0 >= threshold
ndimage.distance_transform_edt(inside).astype(np.float32).tofile(os.path.join(folder, "edt.raw"))
