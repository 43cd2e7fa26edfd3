"""Reads (and for tests writes) the lineage records of a metadata database
with plyvel and struct alone, independently of the engine.

  lineage_store.py DB points    every "default::lineageTrackingPoints::" record
                                in key order: key suffix, value length, id,
                                frame, x y z, version
  lineage_store.py DB links     every link record: key suffix, length, parent,
                                child
  lineage_store.py DB tracks    every track record: key suffix, length, id,
                                first point, r g b, version
  lineage_store.py DB keys      every key of the "default" experiment
  lineage_store.py DB hash      SHA-256 over every key and value of the store
  lineage_store.py DB legacy K R G B F:X:Y:Z ...
                                writes an older series record under
                                "default::multiTracking::K"
  lineage_store.py DB raw K HEX writes the bytes under the whole key K
"""
import hashlib
import struct
import sys

import plyvel

PREFIX = b"default::"


def records(db, name):
    prefix = PREFIX + name.encode() + b"::"
    for key, value in db.iterator(prefix=prefix):
        yield key[len(prefix):].decode(), value


def main(folder, mode, args):
    db = plyvel.DB(folder, create_if_missing=False)
    try:
        if mode == "points":
            for key, value in records(db, "lineageTrackingPoints"):
                pid, frame, x, y, z, version = struct.unpack("<qi3fH", value)
                print(key, len(value), pid, frame, "%.6g %.6g %.6g" % (x, y, z), version)
        elif mode == "links":
            for key, value in records(db, "lineageTrackingLinks"):
                print(key, len(value), *struct.unpack("<qq", value))
        elif mode == "tracks":
            for key, value in records(db, "lineageTrackingTracks"):
                print(key, len(value), *struct.unpack("<qq3iH", value))
        elif mode == "keys":
            for key in db.iterator(prefix=PREFIX, include_value=False):
                print(key[len(PREFIX):].decode())
        elif mode == "hash":
            digest = hashlib.sha256()
            for key, value in db.iterator():
                digest.update(struct.pack("<I", len(key)) + key)
                digest.update(struct.pack("<I", len(value)) + value)
            print(digest.hexdigest())
        elif mode == "legacy":
            key, r, g, b = args[0], int(args[1]), int(args[2]), int(args[3])
            frames = [a.split(":") for a in args[4:]]
            value = struct.pack("<3ii", r, g, b, len(frames))
            for f, x, y, z in frames:
                value += struct.pack("<i3f", int(f), float(x), float(y), float(z))
            db.put(PREFIX + b"multiTracking::" + key.encode(), value)
        elif mode == "raw":
            db.put(args[0].encode(), bytes.fromhex(args[1]))
        else:
            raise SystemExit("unknown mode " + mode)
    finally:
        db.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
