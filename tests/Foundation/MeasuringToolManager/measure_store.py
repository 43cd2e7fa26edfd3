"""Reads and writes measurement records of a metadata database with plyvel
and struct alone, independently of the engine.

  measure_store.py DB dump          every key of the "default" experiment with
                                    its value decoded: anchors as 5 floats,
                                    angles as 10 floats, label positions as 3,
                                    counts as one int32
  measure_store.py DB hash          SHA-256 over every key and value
  measure_store.py DB legacy        writes older-scheme records: measurement 1
                                    with anchors 1 and 2 under "measurements::"
                                    and angle 1 under "angles::" (project space),
                                    the counts 1 and 1, and "voxelSize" (2, 2, 4)
"""
import hashlib
import struct
import sys

import plyvel

PREFIX = b"default::"


def decode(key, value):
    name = key[len(PREFIX):].decode()
    if name.startswith("distanceMeasurements::") or name.startswith("measurements::"):
        return name, "%d " % len(value) + " ".join("%.6g" % f for f in struct.unpack("<5f", value))
    if name.startswith("angleMeasurements::") or name.startswith("angles::"):
        return name, "%d " % len(value) + " ".join("%.6g" % f for f in struct.unpack("<10f", value))
    if "LabelPos::" in name:
        return name, "%d " % len(value) + " ".join("%.6g" % f for f in struct.unpack("<3f", value))
    if name in ("numberOfMeasurements", "numberOfAngles"):
        return name, "%d %d" % (len(value), struct.unpack("<i", value[:4])[0])
    return name, "%d bytes" % len(value)


def main(folder, mode):
    if mode == "legacy":
        db = plyvel.DB(folder, create_if_missing=True)
        db.put(b"voxelSize", struct.pack("<3f", 2, 2, 4))
        db.put(PREFIX + b"numberOfMeasurements", struct.pack("<i", 1))
        db.put(PREFIX + b"measurements::1::1", struct.pack("<5f", 2, 2, 4, 0, 0))
        db.put(PREFIX + b"measurements::1::2", struct.pack("<5f", 4, 2, 4, 9, 9))
        db.put(PREFIX + b"numberOfAngles", struct.pack("<i", 1))
        db.put(PREFIX + b"angles::1", struct.pack("<10f", 0, 0, 0, 2, 0, 0, 0, 2, 0, 7))
        db.close()
        return
    db = plyvel.DB(folder, create_if_missing=False)
    try:
        if mode == "dump":
            for key, value in db.iterator(prefix=PREFIX):
                name, text = decode(key, value)
                print(name, text)
        elif mode == "hash":
            digest = hashlib.sha256()
            for key, value in db.iterator():
                digest.update(struct.pack("<I", len(key)) + key)
                digest.update(struct.pack("<I", len(value)) + value)
            print(digest.hexdigest())
        else:
            raise SystemExit("unknown mode " + mode)
    finally:
        db.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
