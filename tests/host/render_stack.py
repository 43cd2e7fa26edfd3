#!/usr/bin/python3
"""Writes the volume the render tests draw: stack.tif in the given folder.

Usage: render_stack.py <folder>

A sphere on a ramp with noise, 8-bit, 240 x 200 x 120 voxels (x, y, z):
the ramp rises along x, the sphere (radius 50) sits at the centre.
"""
import os
import sys

import numpy as np
import tifffile

rng = np.random.default_rng(3)
z, y, x = np.mgrid[0:120, 0:200, 0:240]
r = np.sqrt((x - 120) ** 2 + (y - 100) ** 2 + (z - 60) ** 2)
v = 50 * x / 240 + np.where(r < 50, 180 * (1 - r / 50), 0) + rng.normal(0, 4, x.shape)
tifffile.imwrite(os.path.join(sys.argv[1], 'stack.tif'), np.clip(v, 0, 255).astype(np.uint8),
                 photometric='minisblack')
