#!/usr/bin/python3
"""Writes the mesh records of an older project straight into its LevelDB
store with plyvel and python3-lz4, independently of the engine.

Usage: write_legacy_meshes.py DB OUT SPEC

SPEC is JSON: {"experiment": "default", "meshes": [...], "raw": [...]}.
Each mesh {"name", "vertices", "seed", "stride" (4 or 6), "material" (bool),
"sphere" ([cx, cy, cz, r]: a UV sphere with its normals instead of noise),
"box" (bool), "colour" ([r, g, b] or absent), "tags" ([...]),
"transform" ([16 floats] or absent)} becomes "E::meshes::<name>" (the
geometry record: LZ4 HC 9 blocks of noisy vertex words and triangles, 16-bit
indices) and, with "material", "E::meshMaterials::<name>" (a 4 x 4 RGBA8
image, raw). No "meshMeta::" is written; boxes only with "box". Each "raw"
entry {"key", "hex"} is written as it stands. The stored bytes go to
OUT/<name>.geometry and OUT/<name>.material for the test to compare.
"""
import json
import struct
import sys

import lz4.block
import numpy as np
import plyvel


def block(data):
    return lz4.block.compress(data, mode="high_compression", compression=9, store_size=False)


def geometry(n, stride, seed):
    rng = np.random.default_rng(seed)
    words = np.zeros((n, stride), dtype="<f4")
    positions = rng.uniform(-4.0, 4.0, size=(n, 3)).astype("<f4")
    words[:, 0:3] = positions
    raw = words.view("<u4")
    # Normal bytes (x, y, z, layer 0).
    normals = rng.integers(-127, 128, size=(n, 3)).astype(np.int8).view(np.uint8).astype(np.uint32)
    raw[:, 3] = normals[:, 0] | (normals[:, 1] << 8) | (normals[:, 2] << 16)
    if stride > 5:
        words[:, stride - 2:stride] = rng.uniform(0.0, 1.0, size=(n, 2))
    triangles = max(n // 2, 1)
    indices = rng.integers(0, n, size=3 * triangles).astype("<u2")
    vbytes, ibytes = words.tobytes(), indices.tobytes()
    vblock, iblock = block(vbytes), block(ibytes)
    out = struct.pack("<i", len(vblock)) + vblock + struct.pack("<ii", len(vbytes), stride)
    out += struct.pack("<i", len(iblock)) + iblock + struct.pack("<ii", len(ibytes), 2)
    out += struct.pack("<6f", *positions.min(axis=0), *positions.max(axis=0))
    return out, positions.min(axis=0), positions.max(axis=0)


def sphere(cx, cy, cz, r, stride):
    stacks, slices = 24, 32
    points, normals = [], []
    for i in range(stacks + 1):
        theta = np.pi * i / stacks
        for j in range(slices):
            phi = 2.0 * np.pi * j / slices
            n = (np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta))
            normals.append(n)
            points.append((cx + r * n[0], cy + r * n[1], cz + r * n[2]))
    tris = []
    for i in range(stacks):
        for j in range(slices):
            a, b = i * slices + j, i * slices + (j + 1) % slices
            c, d = a + slices, b + slices
            if i != 0:
                tris.append((a, c, b))
            if i != stacks - 1:
                tris.append((b, c, d))
    p = np.array(points, dtype="<f4")
    words = np.zeros((len(p), stride), dtype="<f4")
    words[:, 0:3] = p
    packed = np.clip(np.floor(np.array(normals) * 127), -127, 127).astype(np.int8)
    packed = packed.view(np.uint8).astype(np.uint32)
    words.view("<u4")[:, 3] = packed[:, 0] | (packed[:, 1] << 8) | (packed[:, 2] << 16)
    indices = np.array(tris, dtype="<u2").ravel()
    vbytes, ibytes = words.tobytes(), indices.tobytes()
    vblock, iblock = block(vbytes), block(ibytes)
    out = struct.pack("<i", len(vblock)) + vblock + struct.pack("<ii", len(vbytes), stride)
    out += struct.pack("<i", len(iblock)) + iblock + struct.pack("<ii", len(ibytes), 2)
    out += struct.pack("<6f", *p.min(axis=0), *p.max(axis=0))
    return out, p.min(axis=0), p.max(axis=0)


def material(seed):
    rng = np.random.default_rng(seed + 1000)
    pixels = rng.integers(0, 256, size=4 * 4 * 4, dtype=np.uint8).tobytes()
    out = struct.pack("<iiii", 9, 4, 4, 1)  # RGBA8, 4 x 4 x 1
    out += struct.pack("<iii", 8 + len(pixels), -1, len(pixels)) + pixels
    out += struct.pack("<i", 0)  # no colours
    return out


def main():
    db_path, out_dir, spec = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    experiment = spec.get("experiment", "default")
    db = plyvel.DB(db_path, create_if_missing=True)
    with db.write_batch() as batch:
        for m in spec.get("meshes", []):
            name = m["name"]
            key = lambda family: f"{experiment}::{family}::{name}".encode()
            if "sphere" in m:
                record, lo, hi = sphere(*m["sphere"], m.get("stride", 4))
            else:
                record, lo, hi = geometry(m["vertices"], m.get("stride", 4), m["seed"])
            batch.put(key("meshes"), record)
            open(f"{out_dir}/{name}.geometry", "wb").write(record)
            if m.get("material"):
                mat = material(m["seed"])
                batch.put(key("meshMaterials"), mat)
                open(f"{out_dir}/{name}.material", "wb").write(mat)
            if m.get("box"):
                batch.put(key("meshBoundingBoxes"), struct.pack("<6f", *lo, *hi))
            if "colour" in m:
                batch.put(key("meshColors"), struct.pack("<3f", *m["colour"]))
            if "tags" in m:
                value = struct.pack("<i", len(m["tags"]))
                for t in m["tags"]:
                    value += struct.pack("<i", len(t)) + t.encode()
                batch.put(key("meshSpecificTags"), value)
            if "transform" in m:
                batch.put(key("meshTransform"), struct.pack("<16f", *m["transform"]))
        for r in spec.get("raw", []):
            batch.put(r["key"].encode(), bytes.fromhex(r["hex"]))
    db.close()


if __name__ == "__main__":
    main()
