"""Reads the "default::drawings" blob of a metadata database with plyvel and
struct alone, independently of the engine.

  drawing_store.py DB   "absent", or the blob's length and stroke count, then
                        per stroke its node count and per node the 50 bytes
                        as x y z nx ny nz r g b width strokeId action brushMode
"""
import struct
import sys

import plyvel

NODE = "<10fHii"


def main(folder):
    db = plyvel.DB(folder, create_if_missing=False)
    try:
        value = db.get(b"default::drawings")
    finally:
        db.close()
    if value is None:
        print("absent")
        return 0
    (strokes,) = struct.unpack_from("<i", value, 0)
    print(len(value), strokes)
    at = 4
    for _ in range(strokes):
        (nodes,) = struct.unpack_from("<i", value, at)
        at += 4
        print("stroke", nodes)
        for _ in range(nodes):
            fields = struct.unpack_from(NODE, value, at)
            at += struct.calcsize(NODE)
            print(" ".join("%.6g" % f for f in fields[:10]), *fields[10:])
    if at != len(value):
        print("trailing", len(value) - at)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
