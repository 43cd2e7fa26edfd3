#!/usr/bin/python3
"""The tilted layer the ray caster tool measures, and its thickness by numpy.

usage: ray_layer.py write OUT.tif
       ray_layer.py thickness STACK.tif nx ny nz

write: a 64^3 uint8 stack (z, y, x) of dim noise (about 3) holding a bright
layer (about 200) 10 voxels thick whose normal is tilted 20 degrees from z
towards y, through the volume's centre.
thickness: the bright voxels of the central columns along z, averaged and
projected on the normal n (x y z); prints it in voxels.
"""
import sys

import numpy as np
import tifffile

TILT = np.radians(20.0)
NORMAL = np.array([0.0, np.sin(TILT), np.cos(TILT)])  # x, y, z
HALF = 5.0


def write(path):
    rng = np.random.default_rng(11)
    z, y, x = np.mgrid[0:64, 0:64, 0:64].astype(np.float64)
    # Voxel centres at integer coordinates + 0.5, the layer through the centre.
    d = (x + 0.5 - 32) * NORMAL[0] + (y + 0.5 - 32) * NORMAL[1] + (z + 0.5 - 32) * NORMAL[2]
    v = 3 + rng.normal(0, 1, x.shape)
    inside = np.abs(d) < HALF
    v[inside] = 200 + rng.normal(0, 8, inside.sum())
    tifffile.imwrite(path, np.clip(v, 0, 255).astype(np.uint8), imagej=True)


def thickness(path, n):
    volume = tifffile.imread(path)
    n = n / np.linalg.norm(n)
    # The bright voxels of each central column (along z), projected on the
    # layer's normal: the layer's thickness as the data holds it.
    bright = volume[:, 16:48, 16:48] > 100
    print("%.4f" % (bright.sum(axis=0).mean() * abs(n[2])))


if sys.argv[1] == "write":
    write(sys.argv[2])
else:
    thickness(sys.argv[2], np.array([float(v) for v in sys.argv[3:6]]))
