#!/usr/bin/python3
"""Compares a mesh made from a ball mask with scikit-image's marching cubes
(level 0.5) on the same labels, the label volume padded with one voxel of
background on every side so that the reference is closed where a ball meets
the volume's border.

usage: mask_mesh_reference.py VERTICES.f32 LABEL [SET [XMIN]]
VERTICES.f32 holds float32 x, y, z per vertex in finest-level voxel units
whose voxel centres are at i + 0.5 (the mesh divided by the voxel size).
SET is "inner" (the default: two balls inside the volume) or "border" (balls
that meet the volume's faces); with XMIN the voxels below x = XMIN count as
background (a region of interest starting there).
Prints the largest distance from our vertices to the reference surface's
vertices and back.
"""
import sys

import numpy as np
from scipy.spatial import cKDTree
from skimage.measure import marching_cubes

# The balls of the tests (centre x, y, z; radius) by id, in a 64^3 volume
# indexed [z, y, x] with voxel centres at integer indices.
SETS = {
    "inner": {1: ((20, 28, 32), 8), 2: ((44, 36, 30), 11)},
    "border": {3: ((3, 30, 30), 7), 4: ((60, 60, 8), 6), 5: ((34, 2, 2), 6)},
}


def labels(balls):
    z, y, x = np.mgrid[0:64, 0:64, 0:64]
    volume = np.zeros((64, 64, 64), np.uint16)
    for label, ((cx, cy, cz), r) in balls.items():
        volume[(x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= r * r] = label
    return volume


def main():
    ours = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 3)
    label = int(sys.argv[2])
    balls = SETS[sys.argv[3] if len(sys.argv) > 3 else "inner"]
    inside = (labels(balls) == label).astype(np.float32)
    if len(sys.argv) > 4:
        inside[:, :, : int(sys.argv[4])] = 0
    verts, _, _, _ = marching_cubes(np.pad(inside, 1), level=0.5)
    # marching_cubes answers (z, y, x) at voxel-centre indices of the padded
    # array, one voxel further than ours.
    reference = verts[:, ::-1] - 1.0 + 0.5
    forward = cKDTree(reference).query(ours)[0].max()
    backward = cKDTree(ours).query(reference)[0].max()
    print("%.4f %.4f" % (forward, backward))


main()
