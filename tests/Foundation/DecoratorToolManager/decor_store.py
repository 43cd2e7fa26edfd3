"""Reads the decoration records of a metadata database with plyvel and
struct alone, independently of the engine.

  decor_store.py DB arrows    every "default::arrowDecorations::" record in
                              key order: key suffix, value length, then the
                              88-byte record's 22 fields
  decor_store.py DB boxes     the same for "boxDecorations::" (72 bytes, 18
                              fields)
  decor_store.py DB counters  the four counters: name, value length, int32
  decor_store.py DB keys      every key of the "default" experiment
  decor_store.py DB hash      SHA-256 over every key and value of the store
"""
import hashlib
import struct
import sys

import plyvel

PREFIX = b"default::"
ARROW = "<4f4f2f4i4ifffi"
BOX = "<4f4f4i4ifi"


def fields(values):
    return " ".join("%.6g" % v if isinstance(v, float) else str(v) for v in values)


def records(db, prefix, layout):
    for key, value in db.iterator(prefix=PREFIX + prefix):
        size = struct.calcsize(layout)
        suffix = key[len(PREFIX + prefix):].decode()
        if len(value) != size:
            print(suffix, len(value), "wrong size")
            continue
        print(suffix, len(value), fields(struct.unpack(layout, value)))


def main(folder, mode):
    db = plyvel.DB(folder, create_if_missing=False)
    try:
        if mode == "arrows":
            records(db, b"arrowDecorations::", ARROW)
        elif mode == "boxes":
            records(db, b"boxDecorations::", BOX)
        elif mode == "counters":
            for name in (b"m_arrow_count", b"m_box_count", b"m_next_arrow_id", b"m_next_box_id"):
                value = db.get(PREFIX + name)
                if value is None:
                    print(name.decode(), "absent")
                else:
                    print(name.decode(), len(value), struct.unpack("<i", value[:4])[0])
        elif mode == "keys":
            for key in db.iterator(prefix=PREFIX, include_value=False):
                print(key[len(PREFIX):].decode())
        elif mode == "hash":
            digest = hashlib.sha256()
            for key, value in db.iterator():
                digest.update(struct.pack("<I", len(key)) + key)
                digest.update(struct.pack("<I", len(value)) + value)
            print(digest.hexdigest())
        else:
            print("unknown mode", mode)
            return 2
    finally:
        db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
