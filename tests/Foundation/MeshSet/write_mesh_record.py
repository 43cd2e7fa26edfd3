#!/usr/bin/python3
"""Writes stored mesh records with python3-lz4, independently of the engine.

Usage:
  write_mesh_record.py grid OUT STRIDE VERTICES BYTES_PER_INDEX SEED
  write_mesh_record.py sphere OUT RAYS SEED

The record layout: int32 length and the LZ4 block of the vertices, int32
raw size, int32 stride, int32 length and the LZ4 block of the indices, int32
raw size, int32 bytes per index, six floats of box. "grid" writes OUT.record
with seeded random vertex words and triangles, OUT.vertices (the raw vertex
bytes) and OUT.indices (the indices as int32). "sphere" writes a UV sphere
(stride 4, 16-bit indices) as OUT.record and, for seeded random rays,
OUT.rays (origin and direction, 6 float32 each) and OUT.hits (float64: the
nearest ray-triangle distance, both faces, in units of |direction|, or inf).
"""
import struct
import sys

import lz4.block
import numpy as np


def record(vertices, stride, indices, bytes_per_index, box_min, box_max):
    vbytes = vertices.tobytes()
    ibytes = indices.astype("<u2" if bytes_per_index == 2 else "<i4").tobytes()
    vblock = lz4.block.compress(vbytes, mode="high_compression", compression=9,
                                store_size=False)
    iblock = lz4.block.compress(ibytes, mode="high_compression", compression=9,
                                store_size=False)
    out = struct.pack("<i", len(vblock)) + vblock + struct.pack("<ii", len(vbytes), stride)
    out += struct.pack("<i", len(iblock)) + iblock + struct.pack("<ii", len(ibytes),
                                                                 bytes_per_index)
    out += struct.pack("<6f", *box_min, *box_max)
    return out


def grid(out, stride, n, bytes_per_index, seed):
    rng = np.random.default_rng(seed)
    words = np.zeros((n, stride), dtype="<f4")
    positions = rng.uniform(-5.0, 5.0, size=(n, 3)).astype("<f4")
    words[:, 0:3] = positions
    raw = words.view("<u4")
    raw[:, 3] = rng.integers(0, 2**32, size=n, dtype=np.uint64).astype(np.uint32)
    if stride % 2 == 1:
        raw[:, 4] = rng.integers(0, 2**32, size=n, dtype=np.uint64).astype(np.uint32)
    if stride > 5:
        words[:, stride - 2:stride] = rng.uniform(0.0, 1.0, size=(n, 2))
    indices = rng.integers(0, n, size=3 * 2000).astype(np.int64)
    indices[0] = n - 1
    data = record(words, stride, indices, bytes_per_index, positions.min(axis=0),
                  positions.max(axis=0))
    open(out + ".record", "wb").write(data)
    open(out + ".vertices", "wb").write(words.tobytes())
    open(out + ".indices", "wb").write(indices.astype("<i4").tobytes())


def sphere(out, rays, seed):
    stacks, slices, radius = 24, 32, 2.0
    points = []
    for i in range(stacks + 1):
        theta = np.pi * i / stacks
        for j in range(slices):
            phi = 2.0 * np.pi * j / slices
            points.append((radius * np.sin(theta) * np.cos(phi),
                           radius * np.sin(theta) * np.sin(phi), radius * np.cos(theta)))
    p = np.array(points, dtype=np.float32) + np.float32([0.5, -0.25, 1.0])
    tris = []
    for i in range(stacks):
        for j in range(slices):
            a, b = i * slices + j, i * slices + (j + 1) % slices
            c, d = a + slices, b + slices
            if i != 0:
                tris.append((a, b, c))
            if i != stacks - 1:
                tris.append((b, d, c))
    tris = np.array(tris, dtype=np.int64)
    words = np.zeros((len(p), 4), dtype="<f4")
    words[:, 0:3] = p
    open(out + ".record", "wb").write(
        record(words, 4, tris.reshape(-1), 2, p.min(axis=0), p.max(axis=0)))

    rng = np.random.default_rng(seed)
    origins = rng.uniform(-4.0, 4.0, size=(rays, 3)).astype(np.float32)
    targets = (rng.uniform(-2.0, 2.0, size=(rays, 3)) + [0.5, -0.25, 1.0]).astype(np.float32)
    directions = ((targets - origins) * rng.uniform(0.2, 3.0, size=(rays, 1))).astype(np.float32)
    open(out + ".rays", "wb").write(np.hstack([origins, directions]).astype("<f4").tobytes())

    v0, v1, v2 = (p[tris[:, k]].astype(np.float64) for k in range(3))
    e1, e2 = v1 - v0, v2 - v0
    hits = np.full(rays, np.inf)
    for r in range(rays):
        o, d = origins[r].astype(np.float64), directions[r].astype(np.float64)
        h = np.cross(d, e2)
        a = np.einsum("ij,ij->i", e1, h)
        ok = np.abs(a) > 1e-12
        f = np.where(ok, 1.0 / np.where(ok, a, 1.0), 0.0)
        s = o - v0
        u = f * np.einsum("ij,ij->i", s, h)
        q = np.cross(s, e1)
        v = f * (q @ d)
        t = f * np.einsum("ij,ij->i", e2, q)
        hit = ok & (u >= 0) & (v >= 0) & (u + v <= 1) & (t >= 0)
        if hit.any():
            hits[r] = t[hit].min()
    open(out + ".hits", "wb").write(hits.astype("<f8").tobytes())


def main():
    if sys.argv[1] == "grid":
        grid(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    else:
        sphere(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))


main()
