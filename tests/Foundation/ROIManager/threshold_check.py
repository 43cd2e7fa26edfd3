"""The mask a threshold window leaves, computed independently with numpy.

usage: threshold_check.py source.raw target.raw bits W H D "low high" out.raw
Both rasters hold W x H x D voxels of `bits` (8 or 16) bits, x fastest, each
row padded to a multiple of 4 bytes. The window is e^low .. e^high of the
full range (255 or 65535); target voxels whose source value lies outside it
become 0. Writes the expected target, padded the same way, to out.raw."""
import sys

import numpy as np

source_path, target_path = sys.argv[1], sys.argv[2]
bits, w, h, d = (int(a) for a in sys.argv[3:7])
low, high = (np.float32(t) for t in sys.argv[7].split())
out_path = sys.argv[8]
dtype = np.uint8 if bits == 8 else np.uint16
size = 1 if bits == 8 else 2
scale = np.float32(255 if bits == 8 else 65535)
pitch = (size * w + 3) & ~3


def voxels(path):
    raw = np.frombuffer(open(path, "rb").read(), dtype=np.uint8)[:pitch * h * d]
    return raw.reshape(d, h, pitch)


source = voxels(source_path)[:, :, :size * w].copy().view(dtype)
target = voxels(target_path).copy()
values = target[:, :, :size * w].copy().view(dtype)
lower = np.float32(np.exp(low)) * scale
upper = np.float32(np.exp(high)) * scale
outside = (source.astype(np.float32) < lower) | (source.astype(np.float32) > upper)
values[outside] = 0
target[:, :, :size * w] = values.view(np.uint8)
open(out_path, "wb").write(target.tobytes())
