"""A reader of the mask octree file (.vlk) written from docs/formats/vlk.md
with struct and numpy only, independent of the engine's readers.

  vlk_reader.py record FILE OFFSET...
      the record at each OFFSET: marker, the four int32, whether the body is
      all zero, the end marker; then where the index table sits and the
      entry of the last record's node.
  vlk_reader.py import FILE BX BY BZ MODE
      checks an imported 16-bit id volume of frame 0 against ids(x, y, z)
      (the same function as the test's source) for a pyramid of height 1:
      MODE full: all eight finest blocks equal the 64^3 source and the root
      equals src[::2, ::2, ::2]; MODE single: block 1 equals the 32^3 source,
      the root holds its decimation in octant 0 and zeros elsewhere.
"""
import struct
import sys

import numpy as np

HEADER = 36


def ids(shape):
    z, y, x = np.indices(shape, dtype=np.int64)
    return ((x * 7 + y * 131 + z * 1009 + (x * y) % 13) % 65000 + 1).astype(np.uint16)


def read_index(data):
    if data[-4:] != b"INDX":
        raise SystemExit("the file does not end with INDX")
    (data_end,) = struct.unpack_from("<Q", data, len(data) - 12)
    capacity, nodes, count = struct.unpack_from("<3i", data, data_end)
    if count != capacity or data_end + 12 + 8 * capacity + 12 != len(data):
        raise SystemExit("the index table is not where it says the records end")
    entries = struct.unpack_from("<%dQ" % capacity, data, data_end + 12)
    return data_end, nodes, entries


def body(data, entry, frame, node, shape):
    marker, size, f, n, kind = struct.unpack_from("<4s4i", data, entry)
    count = shape[0] * shape[1] * shape[2]
    if marker != b"fvgu" or size != 2 * count or f != frame or n != node:
        raise SystemExit("record of node %d at %d has a bad header" % (node, entry))
    if data[entry + 20 + size:entry + 24 + size] != b"ixhF":
        raise SystemExit("record of node %d lacks its end marker" % node)
    return np.frombuffer(data, dtype="<u2", count=count, offset=entry + 20).reshape(shape)


def record(path, offsets):
    data = open(path, "rb").read()
    data_end, nodes, entries = read_index(data)
    for offset in offsets:
        marker, size, frame, node, kind = struct.unpack_from("<4s4i", data, offset)
        zeros = not any(data[offset + 20:offset + 20 + size])
        end = data[offset + 20 + size:offset + 24 + size]
        print(marker.decode(), size, frame, node, kind, "zeros=%d" % zeros, "end=" + end.decode())
    print("dataend=%d entry=%d" % (data_end, entries[node] & ~1))


def check_import(path, bx, by, bz, mode):
    data = open(path, "rb").read()
    _, nodes, entries = read_index(data)
    shape = (bz, by, bx)
    bad = []
    if mode == "full":
        src = ids((2 * bz, 2 * by, 2 * bx))
        for l in range(8):
            x, y, z = l & 1, (l >> 1) & 1, (l >> 2) & 1
            got = body(data, entries[1 + l] & ~1, 0, 1 + l, shape)
            want = src[z * bz:(z + 1) * bz, y * by:(y + 1) * by, x * bx:(x + 1) * bx]
            if not np.array_equal(got, want):
                bad.append("block %d" % (1 + l))
        root = body(data, entries[0] & ~1, 0, 0, shape)
        if not np.array_equal(root, src[::2, ::2, ::2]):
            bad.append("root")
    else:
        src = ids(shape)
        if not np.array_equal(body(data, entries[1] & ~1, 0, 1, shape), src):
            bad.append("block 1")
        for l in range(1, 8):
            if entries[1 + l] != 0:
                bad.append("block %d has a record" % (1 + l))
        root = body(data, entries[0] & ~1, 0, 0, shape)
        want = np.zeros(shape, dtype=np.uint16)
        want[:bz // 2, :by // 2, :bx // 2] = src[::2, ::2, ::2]
        if not np.array_equal(root, want):
            bad.append("root")
    print("ok" if not bad else "mismatch: " + ", ".join(bad))


if __name__ == "__main__":
    if sys.argv[1] == "record":
        record(sys.argv[2], [int(a) for a in sys.argv[3:]])
    else:
        check_import(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
