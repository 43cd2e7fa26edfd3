#!/usr/bin/python3
"""Reads what a surface-mesh save left, independently of the engine.

Usage: read_mesh_store.py GEOMETRY_FILE OUT_PREFIX [DB_COPY EXPERIMENT NAME]

The geometry file is parsed by its documented layout (int32 length and the
LZ4 block of the vertices, int32 raw size, int32 stride, int32 length and the
LZ4 block of the indices, int32 raw size, int32 bytes per index, six floats of
box) and both blocks are decoded with python3-lz4's block decoder; the
vertex and index bytes go to OUT_PREFIX.vertices and OUT_PREFIX.indices. With
a copy of the closed store, the mesh records of the experiment are printed.
"""
import struct
import sys

import lz4.block


def main():
    path, out = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return values

    (n,) = take("i")
    vertex_block = data[pos:pos + n]
    pos += n
    raw_vertices, stride = take("ii")
    (m,) = take("i")
    index_block = data[pos:pos + m]
    pos += m
    raw_indices, bytes_per_index = take("ii")
    box = take("6f")
    if pos != len(data):
        raise SystemExit(f"{len(data) - pos} bytes after the box")
    vertices = lz4.block.decompress(vertex_block, uncompressed_size=raw_vertices)
    indices = lz4.block.decompress(index_block, uncompressed_size=raw_indices)
    assert len(vertices) == raw_vertices and len(indices) == raw_indices
    open(out + ".vertices", "wb").write(vertices)
    open(out + ".indices", "wb").write(indices)
    print("file", stride, raw_vertices // (4 * stride), bytes_per_index,
          raw_indices // bytes_per_index, " ".join(repr(v) for v in box))

    if len(sys.argv) > 3:
        import plyvel
        db = plyvel.DB(sys.argv[3], create_if_missing=False)
        experiment, name = sys.argv[4], sys.argv[5]
        for family, fmt in (("meshMeta", "2i"), ("meshBoundingBoxes", "6f"),
                            ("meshColors", "3f"), ("meshTransform", "16f")):
            value = db.get(f"{experiment}::{family}::{name}".encode())
            if value is None:
                print(family, "absent")
            else:
                print(family, " ".join(repr(v) for v in struct.unpack("<" + fmt, value)))
        db.close()


main()
