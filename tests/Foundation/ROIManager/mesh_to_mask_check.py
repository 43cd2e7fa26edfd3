"""Independent inside test of a closed triangle mesh for every voxel of a
mask, as the region manager's mesh-to-mask conversion defines it: voxel
(x, y, z) is inside when the ray from M (x, y, z, 1) along M's first column
crosses the mesh an odd number of times (Moeller-Trumbore in float64,
vectorised over rays and triangles).

usage: mesh_to_mask_check.py mesh.bin mask.raw W H D id [--time] [--sample N]
mesh.bin: int32 vertex count, int32 triangle count, float32 M (16, column
major), vertices (float32 x 3), triangles (int32 x 3).
mask.raw: the mask's uint16 voxels, x fastest, rows padded to 4 bytes.
Prints the number of voxels that differ (0 when the mask is exact), the
inside count and, with --time, the seconds the parity test took. With
--sample N only N voxels chosen at random (seed 1) are tested, and the
inside count is theirs."""
import sys
import time

import numpy as np


def inside(origins, direction, v0, v1, v2):
    # Every ray runs along the same direction, so each of Moeller-Trumbore's
    # three quantities is linear in the origin: u = (o - v0).(d x e2),
    # v = (o - v0).(e1 x d), t = (o - v0).(e1 x e2), each over det. They are
    # matrix products of the origins with per-triangle vectors.
    e1 = v1 - v0
    e2 = v2 - v0
    pu = np.cross(direction, e2)
    det = np.einsum("ij,ij->i", e1, pu)
    keep = np.abs(det) > 1e-300
    e1, e2, v0, pu, det = e1[keep], e2[keep], v0[keep], pu[keep], det[keep]
    pv = np.cross(e1, direction)
    pt = np.cross(e1, e2)
    inv = 1.0 / det
    offsets = [np.einsum("ij,ij->i", v0, a) for a in (pu, pv, pt)]
    counts = np.zeros(len(origins), dtype=np.int64)
    # About 4 M ray-triangle pairs at a time.
    chunk = max(1, (1 << 22) // max(1, len(v0)))
    for start in range(0, len(origins), chunk):
        o = origins[start:start + chunk]
        u = (o @ pu.T - offsets[0]) * inv
        v = (o @ pv.T - offsets[1]) * inv
        t = (o @ pt.T - offsets[2]) * inv
        hit = (u >= 0) & (v >= 0) & (u + v <= 1) & (t >= 0)
        counts[start:start + chunk] = hit.sum(axis=1)
    return (counts & 1) == 1


def main():
    mesh_path, mask_path = sys.argv[1], sys.argv[2]
    w, h, d, mask_id = (int(a) for a in sys.argv[3:7])
    raw = open(mesh_path, "rb").read()
    nv, nt = np.frombuffer(raw, dtype=np.int32, count=2)
    m = np.frombuffer(raw, dtype=np.float32, count=16, offset=8).astype(np.float64)
    M = m.reshape(4, 4).T  # column major
    verts = np.frombuffer(raw, dtype=np.float32, count=3 * nv, offset=72).reshape(nv, 3)
    tris = np.frombuffer(raw, dtype=np.int32, count=3 * nt, offset=72 + 12 * nv).reshape(nt, 3)
    verts = verts.astype(np.float64)
    v0, v1, v2 = verts[tris[:, 0]], verts[tris[:, 1]], verts[tris[:, 2]]
    z, y, x = np.meshgrid(np.arange(d), np.arange(h), np.arange(w), indexing="ij")
    voxels = np.stack([x.ravel(), y.ravel(), z.ravel(), np.ones(x.size)], axis=1).astype(np.float64)
    origins = (voxels @ M.T)[:, :3]
    direction = M[:3, 0]
    chosen = np.arange(len(origins))
    if "--sample" in sys.argv:
        count = int(sys.argv[sys.argv.index("--sample") + 1])
        chosen = np.random.default_rng(1).choice(len(origins), size=count, replace=False)
    start = time.perf_counter()
    expected = inside(origins[chosen], direction, v0, v1, v2)
    seconds = time.perf_counter() - start
    pitch = (2 * w + 3) & ~3
    data = np.frombuffer(open(mask_path, "rb").read(), dtype=np.uint8)
    data = data[:pitch * h * d].reshape(d, h, pitch)[:, :, :2 * w].copy().view(np.uint16)
    got = data.reshape(-1)[chosen]
    wrong = int(np.count_nonzero((got == mask_id) != expected) + np.count_nonzero(
        (got != 0) & (got != mask_id)))
    line = "%d %d" % (wrong, int(expected.sum()))
    if "--time" in sys.argv:
        line += " %.6f" % seconds
    print(line)


main()
