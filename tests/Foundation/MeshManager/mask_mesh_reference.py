#!/usr/bin/python3
"""Compares a mesh made from the two-ball mask with scikit-image's marching
cubes (level 0.5) on the same labels.

usage: mask_mesh_reference.py VERTICES.f32 LABEL
VERTICES.f32 holds float32 x, y, z per vertex in finest-level voxel units
whose voxel centres are at i + 0.5 (the mesh divided by the voxel size).
Prints the largest distance from our vertices to the reference surface's
vertices and back.
"""
import sys

import numpy as np
from scipy.spatial import cKDTree
from skimage.measure import marching_cubes

# The balls of the test (centre x, y, z; radius), ids 1 and 2, in a 64^3
# volume indexed [z, y, x] with voxel centres at integer indices.
BALLS = {1: ((20, 28, 32), 8), 2: ((44, 36, 30), 11)}


def labels():
    z, y, x = np.mgrid[0:64, 0:64, 0:64]
    volume = np.zeros((64, 64, 64), np.uint16)
    for label, ((cx, cy, cz), r) in BALLS.items():
        volume[(x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= r * r] = label
    return volume


def main():
    ours = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 3)
    label = int(sys.argv[2])
    inside = (labels() == label).astype(np.float32)
    verts, _, _, _ = marching_cubes(inside, level=0.5)
    # marching_cubes answers (z, y, x) at voxel-centre indices.
    reference = verts[:, ::-1] + 0.5
    forward = cKDTree(reference).query(ours)[0].max()
    backward = cKDTree(ours).query(reference)[0].max()
    print("%.4f %.4f" % (forward, backward))


main()
