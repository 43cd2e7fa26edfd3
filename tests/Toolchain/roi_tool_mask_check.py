"""Reads the finest level of a mask octree file (.vlk) with struct and numpy
only, from the layout in docs/formats/vlk.md, for the ROI tool's tests.

  roi_tool_mask_check.py ball FILE B CX CY CZ R ID
      a pyramid of height 1 (K = 8) with mask blocks of B^3 over a volume of
      (2B)^3 centred on 0 (voxel centres at -B + i + 0.5). The voxels of ID
      must number within 10 % of (4/3) pi R^3 and overlap the numpy ball of
      radius R around (CX, CY, CZ) with a Dice coefficient above 0.9.
      Prints the count, the ball's count and the Dice coefficient.
  roi_tool_mask_check.py inrange FILE B CX CY CZ R ID LO HI
      as "ball", over the test project's 8-bit texture (each finest brick
      of B^3 filled as the project maker fills it): every voxel of ID lies
      in [LO, HI] (normalised intensity), and ID overlaps the ball's voxels
      in that range with a Dice coefficient above 0.9.
  roi_tool_mask_check.py counts FILE B
      prints "id count" for every id present at the finest level.
"""
import math
import struct
import sys

import numpy as np


def read_index(data):
    # The file ends with the index's offset (u64), its size and "INDX".
    if data[-4:] != b"INDX":
        raise SystemExit("the file does not end with INDX")
    (start,) = struct.unpack_from("<Q", data, len(data) - 12)
    capacity, _nodes, _count = struct.unpack_from("<3i", data, start)
    return struct.unpack_from("<%dQ" % capacity, data, start + 12)


def read_block(data, entries, node, b):
    entry = entries[node] & ~1
    if entry < 2:
        return np.zeros((b, b, b), dtype="<u2")
    marker, size, frame, n, _kind = struct.unpack_from("<4s4i", data, entry)
    if marker != b"fvgu" or size != 2 * b ** 3 or frame != 0 or n != node:
        raise SystemExit("the record of node %d at %d has a bad header" % (node, entry))
    if data[entry + 20 + size:entry + 24 + size] != b"ixhF":
        raise SystemExit("the record of node %d lacks its end marker" % node)
    return np.frombuffer(data, dtype="<u2", count=b ** 3, offset=entry + 20).reshape(b, b, b)


def finest(path, b):
    with open(path, "rb") as f:
        data = f.read()
    entries = read_index(data)
    volume = np.zeros((2 * b, 2 * b, 2 * b), dtype="<u2")  # z, y, x
    for child in range(8):
        ox, oy, oz = child & 1, (child >> 1) & 1, (child >> 2) & 1
        volume[oz * b:(oz + 1) * b, oy * b:(oy + 1) * b, ox * b:(ox + 1) * b] = \
            read_block(data, entries, child + 1, b)
    return volume


def texture(b):
    # The bytes the test project maker writes: brick `node` holds
    # ((i * 2654435761 + node * 97) >> 7) mod 256 at linear index i (x fastest).
    volume = np.zeros((2 * b, 2 * b, 2 * b), dtype=np.uint8)
    i = np.arange(b ** 3, dtype=np.uint64)
    for child in range(8):
        node = child + 1
        brick = (((i * np.uint64(2654435761) + np.uint64(node * 97)) >> np.uint64(7)) &
                 np.uint64(255)).astype(np.uint8).reshape(b, b, b)
        ox, oy, oz = child & 1, (child >> 1) & 1, (child >> 2) & 1
        volume[oz * b:(oz + 1) * b, oy * b:(oy + 1) * b, ox * b:(ox + 1) * b] = brick
    return volume


def main():
    mode = sys.argv[1]
    if mode == "ball":
        path, b = sys.argv[2], int(sys.argv[3])
        cx, cy, cz, r = (float(v) for v in sys.argv[4:8])
        mask_id = int(sys.argv[8])
        volume = finest(path, b)
        centres = np.arange(2 * b) - b + 0.5
        z, y, x = np.meshgrid(centres, centres, centres, indexing="ij")
        ball = (x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= r * r
        painted = volume == mask_id
        count = int(painted.sum())
        expected = 4.0 / 3.0 * math.pi * r ** 3
        both = int((painted & ball).sum())
        dice = 2.0 * both / max(1, count + int(ball.sum()))
        print("count %d ball %d expected %.1f dice %.3f" % (count, int(ball.sum()), expected, dice))
        if abs(count - expected) > 0.1 * expected:
            raise SystemExit("the painted count is not within 10 % of the ball's volume")
        if dice <= 0.9:
            raise SystemExit("the painted voxels do not match the ball")
    elif mode == "inrange":
        path, b = sys.argv[2], int(sys.argv[3])
        cx, cy, cz, r = (float(v) for v in sys.argv[4:8])
        mask_id = int(sys.argv[8])
        lo, hi = float(sys.argv[9]), float(sys.argv[10])
        volume = finest(path, b)
        value = texture(b).astype(np.float64) / 255.0
        inside = (value >= lo) & (value <= hi)
        centres = np.arange(2 * b) - b + 0.5
        z, y, x = np.meshgrid(centres, centres, centres, indexing="ij")
        ball = (x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= r * r
        painted = volume == mask_id
        wanted = ball & inside
        stray = int((painted & ~inside).sum())
        both = int((painted & wanted).sum())
        dice = 2.0 * both / max(1, int(painted.sum()) + int(wanted.sum()))
        print("painted %d wanted %d outside-range %d dice %.3f" %
              (int(painted.sum()), int(wanted.sum()), stray, dice))
        if stray:
            raise SystemExit("%d painted voxels lie outside the threshold range" % stray)
        if dice <= 0.9:
            raise SystemExit("the painted voxels do not match the ball's voxels in range")
    elif mode == "counts":
        volume = finest(sys.argv[2], int(sys.argv[3]))
        ids, counts = np.unique(volume, return_counts=True)
        for i, c in zip(ids, counts):
            if i != 0:
                print("%d %d" % (i, c))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
