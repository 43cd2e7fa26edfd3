"""Reads the counting-point records of a metadata database with plyvel and
struct alone, independently of the engine.

  count_store.py DB points    every "default::countingPoints::" record in key
                              order: key suffix, value length, x y z colour id
  count_store.py DB keys      every key of the "default" experiment
  count_store.py DB next      "countUniqueID": value length and int32
  count_store.py DB session   "proofSession": the eight ints, the fifteen
                              floats, then the four lists
  count_store.py DB hash      SHA-256 over every key and value of the store
"""
import hashlib
import struct
import sys

import plyvel

PREFIX = b"default::"


def main(folder, mode):
    db = plyvel.DB(folder, create_if_missing=False)
    try:
        if mode == "points":
            for key, value in db.iterator(prefix=PREFIX + b"countingPoints::"):
                x, y, z, colour, uid = struct.unpack("<3f2i", value)
                print(key[len(PREFIX + b"countingPoints::"):].decode(), len(value),
                      "%.6g %.6g %.6g" % (x, y, z), colour, uid)
        elif mode == "keys":
            for key in db.iterator(prefix=PREFIX, include_value=False):
                print(key[len(PREFIX):].decode())
        elif mode == "next":
            value = db.get(PREFIX + b"countUniqueID")
            print("absent" if value is None else "%d %d" % (len(value), struct.unpack("<i", value[:4])[0]))
        elif mode == "session":
            value = db.get(PREFIX + b"proofSession")
            if value is None:
                print("absent")
                return
            ints = struct.unpack_from("<8i", value, 0)
            floats = struct.unpack_from("<15f", value, 32)
            at = 92
            (n,) = struct.unpack_from("<i", value, at)
            visited = struct.unpack_from("<%di" % n, value, at + 4)
            at += 4 + 4 * n
            (n,) = struct.unpack_from("<i", value, at)
            origins = struct.unpack_from("<%df" % (3 * n), value, at + 4)
            at += 4 + 12 * n
            (n,) = struct.unpack_from("<i", value, at)
            times = [struct.unpack_from("<if", value, at + 4 + 8 * i) for i in range(n)]
            at += 4 + 8 * n
            (n,) = struct.unpack_from("<i", value, at)
            counts = [struct.unpack_from("<ii", value, at + 4 + 8 * i) for i in range(n)]
            at += 4 + 8 * n
            print("ints", *ints)
            print("floats", *("%.6g" % f for f in floats))
            print("visited", *visited)
            print("origins", len(origins) // 3)
            print("times", *("%d:%.6g" % t for t in times))
            print("counts", *("%d:%d" % c for c in counts))
            print("length", len(value), at)
        elif mode == "hash":
            digest = hashlib.sha256()
            for key, value in db.iterator():
                digest.update(struct.pack("<I", len(key)) + key + struct.pack("<I", len(value)) + value)
            print(digest.hexdigest())
    finally:
        db.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
