"""Reads and writes the label records of a metadata database with plyvel and
struct alone, independently of the engine. Keys are those of the "default"
experiment; numbers in keys are float32 values written with "%f".

  label_store.py DB dump                      every label key in key order with
                                              its value decoded by generation
  label_store.py DB hash                      SHA-256 over every key and value
  label_store.py DB gen1 TEXT X Y Z           a generation 1 record
  label_store.py DB gen2 TEXT X Y Z S         a generation 2 record
  label_store.py DB gen3 TEXT X Y Z S [CUT]   a generation 3 record (second
                                              anchor = first), CUT bytes short
  label_store.py DB lead TEXT X Y Z S X2 Y2 Z2  a generation 3 record with a lead line
  label_store.py DB name SUFFIX TEXT          a label name under labels::SUFFIX
"""
import hashlib
import struct
import sys

import plyvel

PREFIX = b"default::"
G1 = b"labelInstances::"
G2 = b"labelInstancesScaled::"
G3 = b"labelInstancesScaledLeadEnabled::"
NAMES = b"labels::"


def f32(text):
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def num(value):
    return ("%f" % value).encode()


def text_bytes(value, at):
    (n,) = struct.unpack_from("<i", value, at)
    return value[at + 4:at + 4 + n], at + 4 + n


def decode(key, value):
    if key.startswith(G3):
        version, x, y, z = struct.unpack_from("<i3f", value, 0)
        text, at = text_bytes(value, 16)
        scale, x2, y2, z2 = struct.unpack_from("<4f", value, at)
        return "v%d %g %g %g %s %g %g %g %g len=%d" % (
            version, x, y, z, text.decode(errors="replace"), scale, x2, y2, z2, len(value))
    if key.startswith(G2):
        x, y, z = struct.unpack_from("<3f", value, 0)
        text, at = text_bytes(value, 12)
        (scale,) = struct.unpack_from("<f", value, at)
        return "g2 %g %g %g %s %g" % (x, y, z, text.decode(errors="replace"), scale)
    if key.startswith(G1):
        x, y, z = struct.unpack_from("<3f", value, 0)
        text, _ = text_bytes(value, 12)
        return "g1 %g %g %g %s" % (x, y, z, text.decode(errors="replace"))
    if key.startswith(NAMES):
        text, _ = text_bytes(value, 0)
        return "name " + text.decode(errors="replace")
    return "other"


def main(folder, mode, *args):
    db = plyvel.DB(folder, create_if_missing=False)
    try:
        if mode == "dump":
            for key, value in db.iterator(prefix=PREFIX):
                key = key[len(PREFIX):]
                if key.startswith(b"label"):
                    print(key.decode(errors="replace"), "|", decode(key, value))
        elif mode == "hash":
            digest = hashlib.sha256()
            for key, value in db.iterator():
                digest.update(struct.pack("<I", len(key)) + key + struct.pack("<I", len(value)) + value)
            print(digest.hexdigest())
        elif mode in ("gen1", "gen2", "gen3"):
            text = args[0].encode()
            x, y, z = (f32(a) for a in args[1:4])
            position = struct.pack("<3f", x, y, z)
            string = struct.pack("<i", len(text)) + text
            suffix = text + num(x) + b"_" + num(y) + b"_" + num(z)
            if mode == "gen1":
                db.put(PREFIX + G1 + suffix, position + string)
            else:
                scale = f32(args[4])
                suffix += b"_scale:" + num(scale)
                if mode == "gen2":
                    db.put(PREFIX + G2 + suffix, position + string + struct.pack("<f", scale))
                else:
                    value = struct.pack("<i", 3) + position + string + struct.pack("<f", scale) + position
                    cut = int(args[5]) if len(args) > 5 else 0
                    db.put(PREFIX + G3 + suffix, value[:len(value) - cut])
        elif mode == "lead":
            text = args[0].encode()
            x, y, z, scale, x2, y2, z2 = (f32(a) for a in args[1:8])
            suffix = text + num(x) + b"_" + num(y) + b"_" + num(z) + b"_scale:" + num(scale)
            value = (struct.pack("<i3f", 3, x, y, z) + struct.pack("<i", len(text)) + text +
                     struct.pack("<4f", scale, x2, y2, z2))
            db.put(PREFIX + G3 + suffix, value)
        elif mode == "name":
            text = args[1].encode()
            db.put(PREFIX + NAMES + args[0].encode() + text, struct.pack("<i", len(text)) + text)
        else:
            raise SystemExit("unknown mode " + mode)
    finally:
        db.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], *sys.argv[3:])
