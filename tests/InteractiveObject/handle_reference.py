#!/usr/bin/python3
"""Reference numbers for the grab-handle and object-scene tests, from numpy
and scipy (float64), so the engine's float results are checked against an
independent computation.

  handle_reference.py affine OUT COUNT SEED
      COUNT random affine matrices (rotation x non-uniform scale x shear plus
      translation), each written as 16 numbers in column order, then the
      box rule's expected scale and the lengths of the three rotation columns.
  handle_reference.py boxsdf OUT
      A rotated, uniformly scaled box (position, 16 rotation numbers in column
      order, scale, size) and points at its faces, edges, corners, inside and
      outside, each with the signed distance to the box surface.
  handle_reference.py ball IN OUT
      IN: "n r" then n points, then "m" then m queries; OUT: for every query
      the sorted indices that cKDTree.query_ball_point finds within r, with
      the distance of each to the query, so callers can leave out points
      lying on the sphere within float precision.
"""
import sys

import numpy as np


def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q @ np.diag(np.sign(np.diag(r)))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def affine(out, count, seed):
    rng = np.random.default_rng(seed)
    with open(out, "w") as f:
        for _ in range(count):
            m = np.eye(4)
            shear = np.eye(3)
            shear[0, 1], shear[1, 2] = rng.uniform(-0.5, 0.5, size=2)
            m[:3, :3] = random_rotation(rng) @ np.diag(rng.uniform(0.2, 5.0, size=3)) @ shear
            m[:3, 3] = rng.uniform(-10.0, 10.0, size=3)
            lengths = np.linalg.norm(m[:3, :3], axis=0)
            scale = lengths.mean()
            values = list(m.T.reshape(-1)) + [scale] + list(lengths / scale)
            f.write(" ".join("%.17g" % v for v in values) + "\n")


def box_sdf(out):
    rng = np.random.default_rng(20261217)
    rotation = random_rotation(rng)
    scale = 1.75
    size = np.array([0.4, 0.9, 0.25])
    position = np.array([0.3, -1.2, 2.5])
    half = size / 2
    # Local box-centred coordinates of the probes, before the box transform.
    probes = []
    for sx in (-1, 0, 1):
        for sy in (-1, 0, 1):
            for sz in (-1, 0, 1):
                corner = np.array([sx, sy, sz]) * half
                probes.append(corner)  # centre, face centres, edge midpoints, corners
                outward = np.array([sx, sy, sz], dtype=float)
                if outward.any():
                    outward /= np.linalg.norm(outward)
                    for step in (0.01, 0.03, 0.07, 0.2):
                        probes.append(corner + outward * step / scale)
                    probes.append(corner - outward * 0.02 / scale)
    probes += list(rng.uniform(-half * 1.5, half * 1.5, size=(40, 3)))
    world = []
    full = np.eye(4)
    full[:3, :3] = rotation * scale
    full[:3, 3] = position
    for p in probes:
        world.append((full @ np.concatenate([p + half, [1.0]]))[:3])
    with open(out, "w") as f:
        rot4 = np.eye(4)
        rot4[:3, :3] = rotation
        header = list(position) + list(rot4.T.reshape(-1)) + [scale] + list(size)
        f.write(" ".join("%.17g" % v for v in header) + "\n")
        inverse = np.linalg.inv(full)
        for w in world:
            # Signed distance in the box's scaled frame, as the reach test
            # measures it (box-centred, unscaled units).
            local = (inverse @ np.concatenate([w, [1.0]]))[:3] - half
            q = np.abs(local) - half
            d = np.linalg.norm(np.maximum(q, 0.0)) + min(q.max(), 0.0)
            f.write(" ".join("%.17g" % v for v in list(w) + [d]) + "\n")


def ball(inp, out):
    from scipy.spatial import cKDTree

    with open(inp) as f:
        n, r = f.readline().split()
        n, r = int(n), float(r)
        points = np.loadtxt(f, max_rows=n, ndmin=2)
        m = int(f.readline())
        queries = np.loadtxt(f, max_rows=m, ndmin=2)
    tree = cKDTree(points)
    with open(out, "w") as f:
        for q, found in zip(queries, tree.query_ball_point(queries, r)):
            found = sorted(found)
            d = np.linalg.norm(points[found] - q, axis=1) if found else []
            f.write(" ".join("%d:%.17g" % (i, di) for i, di in zip(found, d)) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "affine":
        affine(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "boxsdf":
        box_sdf(sys.argv[2])
    elif sys.argv[1] == "ball":
        ball(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])
