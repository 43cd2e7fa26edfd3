"""Checks painted masks in a mask octree file (.vlk) with struct and numpy
only, independent of the engine's readers (layout: docs/formats/vlk.md).

  mask_paint_check.py sphere FILE N B CX CY CZ R ID
      a pyramid of height 1 (K = 8) with bricks of B^3 over a volume of
      (2B)^3 whose box is centred on 0. The finest level must hold ID
      exactly inside the sphere of radius R around (CX, CY, CZ) in volume
      units (voxel centres at -B + i + 0.5), allowing voxels whose centre
      lies within one voxel of the sphere's surface; no other id anywhere;
      the root must hold ID and no other id. Prints counts.
  mask_paint_check.py absent FILE N B ID
      no block of frame 0 (finest or root) holds ID.
"""
import struct
import sys

import numpy as np


def index(data):
    if data[-4:] != b"INDX":
        raise SystemExit("the file does not end with INDX")
    (data_end,) = struct.unpack_from("<Q", data, len(data) - 12)
    capacity, nodes, count = struct.unpack_from("<3i", data, data_end)
    entries = struct.unpack_from("<%dQ" % capacity, data, data_end + 12)
    return nodes, entries


def block(data, entries, node, b):
    entry = entries[node] & ~1
    if entry < 2:
        return None
    marker, size, frame, n, kind = struct.unpack_from("<4s4i", data, entry)
    if marker != b"fvgu" or size != 2 * b ** 3 or frame != 0 or n != node:
        raise SystemExit("record of node %d at %d has a bad header" % (node, entry))
    if data[entry + 20 + size:entry + 24 + size] != b"ixhF":
        raise SystemExit("record of node %d lacks its end marker" % node)
    return np.frombuffer(data, dtype="<u2", count=b ** 3, offset=entry + 20).reshape(b, b, b)


def finest(data, entries, b):
    volume = np.zeros((2 * b, 2 * b, 2 * b), dtype=np.uint16)
    for child in range(8):
        blk = block(data, entries, child + 1, b)
        if blk is None:
            continue
        x, y, z = child & 1, (child >> 1) & 1, (child >> 2) & 1
        volume[z * b:(z + 1) * b, y * b:(y + 1) * b, x * b:(x + 1) * b] = blk
    return volume


def main():
    mode, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    nodes, entries = index(data)
    if mode == "sphere":
        b = int(sys.argv[4])
        cx, cy, cz, r = (float(v) for v in sys.argv[5:9])
        mask_id = int(sys.argv[9])
        volume = finest(data, entries, b)
        z, y, x = np.indices(volume.shape, dtype=np.float64)
        dist = np.sqrt((x - b + 0.5 - cx) ** 2 + (y - b + 0.5 - cy) ** 2 + (z - b + 0.5 - cz) ** 2)
        inside = dist <= r
        painted = volume == mask_id
        other = np.count_nonzero((volume != 0) & ~painted)
        wrong = painted != inside
        far = np.count_nonzero(wrong & (np.abs(dist - r) > 1.0))
        root = block(data, entries, 0, b)
        root_ids = sorted(set(np.unique(root).tolist()) - {0}) if root is not None else []
        print("inside=%d painted=%d boundary=%d far=%d other=%d root=%s" % (
            np.count_nonzero(inside), np.count_nonzero(painted),
            np.count_nonzero(wrong), far, other, root_ids))
    elif mode == "absent":
        b = int(sys.argv[4])
        mask_id = int(sys.argv[5])
        found = 0
        for node in range(int(sys.argv[3])):
            blk = block(data, entries, node, b)
            if blk is not None:
                found += int(np.count_nonzero(blk == mask_id))
        print("found=%d" % found)


if __name__ == "__main__":
    main()
