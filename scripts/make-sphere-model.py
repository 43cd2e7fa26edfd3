#!/usr/bin/python3
"""Writes resources/models/FlipMenu/Sphere.bdae: a unit-radius UV sphere
(positions and normals, 16-bit indices) under a node "Sphere", with one
white "LitColor" material, in the model layout of docs/formats/bdae.md.

The instanced sphere renderer scales and tints each copy, so the model
itself is plain. Run again only to change the tessellation."""
import math
import os
import struct
import sys

RINGS, SEGMENTS = 12, 20


def string(text):
    data = text.encode("utf-8")
    return struct.pack("<i", len(data)) + data


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "resources", "models", "FlipMenu", "Sphere.bdae")
    vertices, indices = [], []
    for r in range(RINGS + 1):
        theta = math.pi * r / RINGS
        for s in range(SEGMENTS + 1):
            phi = 2 * math.pi * s / SEGMENTS
            n = (math.sin(theta) * math.cos(phi), math.cos(theta), math.sin(theta) * math.sin(phi))
            vertices.append(n + n)  # unit radius: position equals normal
    row = SEGMENTS + 1
    for r in range(RINGS):
        for s in range(SEGMENTS):
            a, b = r * row + s, (r + 1) * row + s
            indices += [a, a + 1, b, a + 1, b + 1, b]
    body = b"BDAE" + struct.pack("<i", 1)
    body += struct.pack("<i", 1) + string("Sphere") + struct.pack("<i", 9)
    for channel in range(9):
        if channel == 2:
            body += struct.pack("<i4f", 1, 1.0, 1.0, 1.0, 1.0) + string("")
        else:
            body += struct.pack("<i4f", 0, 0, 0, 0, 0) + string("")
    body += struct.pack("<i", 1)
    body += struct.pack("<iii", 0, len(vertices), 1)
    for v in vertices:
        body += struct.pack("<6f", *v)
    body += struct.pack("<ii", 2, len(indices)) + struct.pack("<%dH" % len(indices), *indices)
    identity = [1.0 if c == r else 0.0 for c in range(4) for r in range(4)]
    body += struct.pack("<i", 1) + string("Sphere") + struct.pack("<16f", *identity)
    body += struct.pack("<B", 1) + struct.pack("<ii", 1, 0) + struct.pack("<i", 0)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main()
