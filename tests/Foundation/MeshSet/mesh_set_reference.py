#!/usr/bin/python3
"""Reference computations for the mesh-set tests, in numpy.

  normals DIR            p.f32 (xyz per vertex) and i.i32 (triangles) in DIR;
                         writes n.f32: per vertex the sum over its triangles of
                         (A - B) x (A - C).
  cull MATRIX BOXES      MATRIX: 16 floats, column by column (projection x
                         view); BOXES: min and max xyz per box, comma
                         separated; prints 1 or 0 per box: whether the box
                         may be visible (a plane with all eight corners
                         outside, or all frustum corners beyond one side of
                         the box on an axis, rejects it).
  cover SIZE MATRIX ...  SIZE pixels square; MATRIX as above; then groups
                         "box:x0,y0,z0,x1,y1,z1,m0,...,m15" (world matrix of
                         the box, column by column) optionally followed by
                         "plane:nx,ny,nz,w" (kept where n.p + w >= 0, p in
                         the box's own coordinates mapped by PLANEMAP) and
                         "planemap:m0,...,m15"; writes one row of 0/1 per
                         pixel line, bottom line first: whether the ray
                         through the pixel centre enters a box at a point
                         the box's plane keeps.
"""
import sys

import numpy as np


def matrix(text):
    return np.array([float(v) for v in text.split(",")], dtype=np.float64).reshape(4, 4).T


def normals(folder):
    p = np.fromfile(folder + "/p.f32", dtype=np.float32).astype(np.float64).reshape(-1, 3)
    t = np.fromfile(folder + "/i.i32", dtype=np.int32).reshape(-1, 3)
    a, b, c = p[t[:, 0]], p[t[:, 1]], p[t[:, 2]]
    face = np.cross(a - b, a - c)
    n = np.zeros_like(p)
    for k in range(3):
        np.add.at(n, t[:, k], face)
    n.astype(np.float32).tofile(folder + "/n.f32")


def planes_of(m):
    rows = [m[k, :] for k in range(4)]
    planes = [rows[3] - rows[0], rows[3] + rows[0], rows[3] + rows[1],
              rows[3] - rows[1], rows[3] - rows[2], rows[3] + rows[2]]
    return np.array([p / np.linalg.norm(p[:3]) for p in planes])


def frustum_corners(m):
    # The frustum corners are the NDC cube's corners mapped back.
    inv = np.linalg.inv(m)
    out = []
    for x in (-1, 1):
        for y in (-1, 1):
            for z in (-1, 1):
                q = inv @ np.array([x, y, z, 1.0])
                out.append(q[:3] / q[3])
    return np.array(out)


def cull(mtext, boxes):
    m = matrix(mtext)
    planes = planes_of(m)
    fc = frustum_corners(m)
    values = [float(v) for v in boxes.split(",")]
    for k in range(0, len(values), 6):
        lo, hi = np.array(values[k:k + 3]), np.array(values[k + 3:k + 6])
        corners = np.array([[(hi if i & 1 else lo)[0], (hi if i & 2 else lo)[1],
                             (hi if i & 4 else lo)[2]] for i in range(8)])
        inside = corners @ planes[:, :3].T + planes[:, 3] >= 0
        visible = bool(np.all(inside.any(axis=0)))
        for axis in range(3):
            if np.all(fc[:, axis] > hi[axis]) or np.all(fc[:, axis] < lo[axis]):
                visible = False
        print(1 if visible else 0)


def cover(size, mtext, groups):
    m = matrix(mtext)
    inv = np.linalg.inv(m)
    centres = (np.arange(size) + 0.5) / size * 2 - 1
    x, y = np.meshgrid(centres, centres)
    def unproject(z):
        q = np.stack([x, y, np.full_like(x, z), np.ones_like(x)], axis=-1) @ inv.T
        return q[..., :3] / q[..., 3:4]
    near, far = unproject(-1.0), unproject(1.0)
    covered = np.zeros((size, size), dtype=bool)
    for group in groups:
        parts = dict(item.split(":", 1) for item in group.split(";"))
        values = [float(v) for v in parts["box"].split(",")]
        lo, hi = np.array(values[0:3]), np.array(values[3:6])
        world = np.array(values[6:22]).reshape(4, 4).T
        to_box = np.linalg.inv(world)
        o = np.concatenate([near, np.ones((size, size, 1))], axis=-1) @ to_box.T
        f = np.concatenate([far, np.ones((size, size, 1))], axis=-1) @ to_box.T
        o, d = o[..., :3], f[..., :3] - o[..., :3]
        with np.errstate(divide="ignore", invalid="ignore"):
            t0 = (lo - o) / d
            t1 = (hi - o) / d
        t_enter = np.nanmax(np.minimum(t0, t1), axis=-1)
        t_exit = np.nanmin(np.maximum(t0, t1), axis=-1)
        hit = (t_enter <= t_exit) & (t_exit >= 0) & (t_enter >= 0)
        if "plane" in parts:
            n = np.array([float(v) for v in parts["plane"].split(",")])
            planemap = matrix(parts["planemap"]) if "planemap" in parts else np.eye(4)
            p = o + t_enter[..., None] * d
            q = np.concatenate([p, np.ones((size, size, 1))], axis=-1) @ planemap.T
            hit &= q[..., :3] @ n[:3] + n[3] >= 0
        covered |= hit
    for row in covered:
        print("".join("1" if v else "0" for v in row))


if __name__ == "__main__":
    if sys.argv[1] == "normals":
        normals(sys.argv[2])
    elif sys.argv[1] == "cull":
        cull(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "cover":
        cover(int(sys.argv[2]), sys.argv[3], sys.argv[4:])
    else:
        sys.exit("unknown mode " + sys.argv[1])
