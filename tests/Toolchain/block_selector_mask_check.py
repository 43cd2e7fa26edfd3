"""Checks for the block selector tool's tests, with numpy and struct only.

  block_selector_mask_check.py ids K LEVEL x,y,z [x,y,z ...]
      prints the global node id of each cell of the block grid of that level,
      from the numbering of the octree: the nodes of the levels above come
      first ((K^L - 1) / (K - 1)), then the cell's bits, one digit per level,
      x in the lowest bit of each digit, the least significant level first.
  block_selector_mask_check.py labels FILE HEIGHT B
      reads the finest level of a K = 8 mask octree file (.vlk, layout in
      docs/formats/vlk.md) of that pyramid height with mask blocks of B^3 and
      prints "id count x0 y0 z0 x1 y1 z1" for every label present: its voxel
      count and its bounding box in voxels (the upper bound exclusive).
"""
import struct
import sys

import numpy as np


def node_id(k, level, cell):
    grid = np.zeros((2 ** level,) * 3, dtype=np.int64)
    z, y, x = np.meshgrid(*(np.arange(2 ** level),) * 3, indexing="ij")
    for i in range(level):
        digit = ((x >> i) & 1) + 2 * ((y >> i) & 1) + (4 * ((z >> i) & 1) if k == 8 else 0)
        grid += digit * k ** i
    grid += (k ** level - 1) // (k - 1)
    cx, cy, cz = cell
    return int(grid[cz, cy, cx])


def read_index(data):
    if data[-4:] != b"INDX":
        raise SystemExit("the file does not end with INDX")
    (start,) = struct.unpack_from("<Q", data, len(data) - 12)
    capacity, _nodes, _count = struct.unpack_from("<3i", data, start)
    return struct.unpack_from("<%dQ" % capacity, data, start + 12)


def finest(path, height, b):
    with open(path, "rb") as f:
        data = f.read()
    entries = read_index(data)
    side = 2 ** height
    volume = np.zeros((side * b,) * 3, dtype="<u2")  # z, y, x
    for cz in range(side):
        for cy in range(side):
            for cx in range(side):
                node = node_id(8, height, (cx, cy, cz))
                if node >= len(entries):
                    continue
                entry = entries[node] & ~1
                if entry < 2:
                    continue
                marker, size, frame, n, _kind = struct.unpack_from("<4s4i", data, entry)
                if marker != b"fvgu" or size != 2 * b ** 3 or frame != 0 or n != node:
                    raise SystemExit("the record of node %d has a bad header" % node)
                if data[entry + 20 + size:entry + 24 + size] != b"ixhF":
                    raise SystemExit("the record of node %d lacks its end marker" % node)
                block = np.frombuffer(data, dtype="<u2", count=b ** 3, offset=entry + 20)
                volume[cz * b:(cz + 1) * b, cy * b:(cy + 1) * b, cx * b:(cx + 1) * b] = \
                    block.reshape(b, b, b)
    return volume


def main():
    mode = sys.argv[1]
    if mode == "ids":
        k, level = int(sys.argv[2]), int(sys.argv[3])
        for text in sys.argv[4:]:
            print(node_id(k, level, tuple(int(v) for v in text.split(","))))
    elif mode == "labels":
        volume = finest(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        for label in np.unique(volume):
            if label == 0:
                continue
            z, y, x = np.nonzero(volume == label)
            print("%d %d %d %d %d %d %d %d" % (label, len(x), x.min(), y.min(), z.min(),
                                               x.max() + 1, y.max() + 1, z.max() + 1))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
