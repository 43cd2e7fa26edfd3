#!/usr/bin/python3
"""Independent figures for the mesh cutting tests, computed with numpy.

A mesh file is: int32 vertex count n, int32 index count m, n x 3 float32
positions, m int32 indices (little endian).

  area FILE                      -> total triangle area
  boundary FILE px py pz nx ny nz -> boundary edge count and the largest
                                    distance of a boundary vertex to the plane
  crossings FILE px py pz nx ny nz -> distinct edges whose ends lie on either
                                    side (d > 0 against d <= 0)
  ball FILE cx cy cz r           -> the indices of the vertices within r of c
"""
import sys

import numpy as np


def read_mesh(path):
    data = open(path, "rb").read()
    n, m = np.frombuffer(data[:8], dtype="<i4")
    positions = np.frombuffer(data[8:8 + 12 * n], dtype="<f4").reshape(n, 3).astype(np.float64)
    indices = np.frombuffer(data[8 + 12 * n:8 + 12 * n + 4 * m], dtype="<i4").reshape(-1, 3)
    return positions, indices


def edges_of(indices):
    e = np.concatenate([indices[:, [0, 1]], indices[:, [1, 2]], indices[:, [2, 0]]])
    return np.sort(e, axis=1)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    values = [float(v) for v in sys.argv[3:]]
    positions, indices = read_mesh(path)
    if mode == "area":
        p = positions[indices]
        cross = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
        print("%.9f" % (0.5 * np.linalg.norm(cross, axis=1).sum()))
    elif mode == "boundary":
        point, normal = np.array(values[:3]), np.array(values[3:6])
        unique, counts = np.unique(edges_of(indices), axis=0, return_counts=True)
        boundary = unique[counts == 1]
        if len(boundary) == 0:
            print(0, 0.0)
            return
        vertices = np.unique(boundary.ravel())
        distance = np.abs((positions[vertices] - point) @ normal) / np.linalg.norm(normal)
        print(len(boundary), "%.9g" % distance.max())
    elif mode == "crossings":
        point, normal = np.array(values[:3]), np.array(values[3:6])
        positive = (positions - point) @ normal > 0
        unique = np.unique(edges_of(indices), axis=0)
        print(int(np.count_nonzero(positive[unique[:, 0]] != positive[unique[:, 1]])))
    elif mode == "ball":
        centre, radius = np.array(values[:3]), values[3]
        inside = np.nonzero(np.linalg.norm(positions - centre, axis=1) <= radius)[0]
        print(" ".join(str(i) for i in inside))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
