"""Prints every saved region record of a metadata database, decoded with
struct alone: key, value length, id and the six corner floats."""
import struct
import sys

import plyvel


def main(folder):
    db = plyvel.DB(folder, create_if_missing=False)
    try:
        for key, value in db.iterator(prefix=b"default::roiMeta::"):
            fields = struct.unpack("<i6f", value)
            print(key.decode(), len(value), " ".join("%g" % f for f in fields))
    finally:
        db.close()


if __name__ == "__main__":
    main(sys.argv[1])
