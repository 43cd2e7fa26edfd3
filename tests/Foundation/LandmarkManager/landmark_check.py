#!/usr/bin/python3
"""Independent readers and writers for the landmark tests.

  patch OUT LABEL MESH COUNT  the bytes of a version-1 patch record (id 7,
                              colour 10 20 30, no extra points) whose grid
                              point i is snap (i, i + 0.5, -i), interp
                              (2i, 1, 0.25i), anchor when i is even, locked
                              when i is a multiple of 3
  point OUT                   a version-3 point record: id 42, "Nasion",
                              colour 1 2 3, multi-placement, two placements
  point1 OUT PLACED           a version-1 point record ("Old", colour 4 5 6)
  csv FILE                    the rows of FILE read by the csv module in
                              strict mode, one line per row: the field count,
                              then each field as hex of its bytes
  convert FILE COL VOXEL(3) DIMS(3) ORIGIN UNITS P1x P1y P1z ...
                              checks that the three columns from COL of the
                              rows of FILE (in order) are the points converted
                              with numpy as the coordinate frame does; exits 1
                              naming the first difference
  tps FILE                    the blocks of a TPS file: "count lines id" each;
                              exits 1 when the file is not well formed
  dump DBDIR                  every landmark record of a copy of the LevelDB
                              store, read with plyvel and decoded with struct:
                              one line per key, "KEY v=VERSION id=ID
                              label=HEX n=COUNT" and the positions (x,y,z;...)
                              of its placements or grid points (snapPos)
  rows OUT KIND N             a CSV written by the csv module: KIND "patch"
                              writes N rows of the patch "P" on the mesh
                              "sphere", point i at (i, 2i, 3i)
  write OUT lf|crlf JSON      the rows of the JSON list of lists written by
                              the csv module (minimal quoting) with that line
                              terminator
"""
import json
import os
import shutil
import tempfile
import csv
import struct
import sys

import numpy as np


def patch_bytes(label, mesh, count):
    lb = label.encode()
    mb = mesh.encode()
    out = struct.pack("<hq", 1, 7) + struct.pack("<i", len(lb)) + lb
    out += struct.pack("<3i", 10, 20, 30) + struct.pack("<ii", 0, 0) + struct.pack("<i", count)
    for i in range(count):
        out += struct.pack("<6f??", i, i + 0.5, -i, 2 * i, 1, 0.25 * i, i % 2 == 0, i % 3 == 0)
    out += struct.pack("<i", len(mb)) + mb
    return out


def point_bytes():
    lb = b"Nasion"
    out = struct.pack("<hq", 3, 42) + struct.pack("<i", len(lb)) + lb
    out += struct.pack("<3i", 1, 2, 3) + struct.pack("<?i", True, 2)
    out += struct.pack("<7f", 0.5, 1, 2, 3, 4, 5, 6)
    out += struct.pack("<7f", 0.25, -1, -2, -3, -4, -5, -6)
    return out


def point1_bytes(placed):
    lb = b"Old"
    out = struct.pack("<h", 1) + struct.pack("<i", len(lb)) + lb
    out += struct.pack("<3i", 4, 5, 6) + struct.pack("<?", placed)
    out += struct.pack("<7f", 2, 10, 20, 30, 11, 21, 31)
    return out


def take(fmt, data, at):
    size = struct.calcsize(fmt)
    return struct.unpack_from(fmt, data, at), at + size


def decode_point(data):
    (version,), at = take("<h", data, 0)
    ident = -1
    if version > 2:
        (ident,), at = take("<q", data, at)
    (n,), at = take("<i", data, at)
    label = data[at:at + n]
    at += n
    _, at = take("<3i", data, at)
    positions = []
    if version == 1:
        (placed,), at = take("<?", data, at)
        values, at = take("<7f", data, at)
        if placed:
            positions.append(values[1:4])
    else:
        _, at = take("<?", data, at)
        (count,), at = take("<i", data, at)
        for _ in range(count):
            values, at = take("<7f", data, at)
            positions.append(values[1:4])
    return version, ident, label, positions


def decode_patch(data):
    (version, ident), at = take("<hq", data, 0)
    (n,), at = take("<i", data, at)
    label = data[at:at + n]
    at += n
    _, at = take("<3i2i", data, at)
    (count,), at = take("<i", data, at)
    positions = []
    for _ in range(count):
        values, at = take("<6f??", data, at)
        positions.append(values[0:3])
    return version, ident, label, positions


def dump(folder):
    import plyvel
    # The engine holds the store's lock: read a copy.
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "db")
        shutil.copytree(folder, copy, ignore=shutil.ignore_patterns("LOCK"))
        db = plyvel.DB(copy)
        for key, value in db:
            if b"landmark" not in key or not value:
                continue
            decoded = decode_patch(value) if b"landmarksPatch::" in key else decode_point(value)
            version, ident, label, positions = decoded
            text = ";".join(",".join(repr(round(c, 6)) for c in p) for p in positions)
            print(f"{key.decode()} v={version} id={ident} label={label.hex() or '-'} "
                  f"n={len(positions)} {text}")
        db.close()


def write_rows(path, kind, count):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["LABEL", "R", "G", "B", "Type", "RADIUS", "X", "Y", "Z", "LABEL X",
                    "LABEL Y", "LABEL Z", "ExtraX", "ExtraY", "MeshName"])
        for i in range(count):
            w.writerow(["P", 1, 2, 3, "Patch", 0.5, i, 2 * i, 3 * i, i, 2 * i, 3 * i, 0, 0,
                        "sphere"])


def read_rows(path):
    # Bytes kept exactly: latin-1 maps every byte to one character.
    with open(path, newline="", encoding="latin-1") as f:
        return list(csv.reader(f, strict=True))


def main():
    cmd = sys.argv[1]
    if cmd == "patch":
        open(sys.argv[2], "wb").write(patch_bytes(sys.argv[3], sys.argv[4], int(sys.argv[5])))
    elif cmd == "point":
        open(sys.argv[2], "wb").write(point_bytes())
    elif cmd == "point1":
        open(sys.argv[2], "wb").write(point1_bytes(sys.argv[3] == "1"))
    elif cmd == "csv":
        for row in read_rows(sys.argv[2]):
            print(len(row), *[field.encode("latin-1").hex() or "-" for field in row])
    elif cmd == "convert":
        rows = read_rows(sys.argv[2])[1:]
        col = int(sys.argv[3])
        s = np.array([float(v) for v in sys.argv[4:7]], dtype=np.float32)
        d = np.array([float(v) for v in sys.argv[7:10]], dtype=np.float32)
        origin, units = int(sys.argv[10]), int(sys.argv[11])
        values = [float(v) for v in sys.argv[12:]]
        points = np.array(values, dtype=np.float32).reshape(-1, 3)
        if units == 0:
            expected = points / s + (d / 2 if origin == 1 else 0)
        else:
            expected = points + ((d / 2) * s if origin == 1 else 0)
        if len(rows) != len(points):
            print(f"{len(rows)} rows for {len(points)} points")
            return 1
        for i, (row, want) in enumerate(zip(rows, expected)):
            got = np.array([float(v) for v in row[col:col + 3]])
            if not np.allclose(got, want, rtol=0, atol=1e-5):
                print(f"row {i}: {got} != {want}")
                return 1
        print("ok", len(rows))
    elif cmd == "dump":
        dump(sys.argv[2])
    elif cmd == "write":
        with open(sys.argv[2], "w", newline="") as f:
            w = csv.writer(f, lineterminator="\r\n" if sys.argv[3] == "crlf" else "\n")
            for row in json.loads(sys.argv[4]):
                w.writerow(row)
    elif cmd == "rows":
        write_rows(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "tps":
        data = open(sys.argv[2], "rb").read()
        if b"\r" in data or not data.endswith(b"\n\n"):
            print("bad line ends")
            return 1
        lines = data.decode().split("\n")
        i = 0
        while i < len(lines) and lines[i] != "":
            if not lines[i].startswith("LM3="):
                print(f"line {i}: {lines[i]!r}")
                return 1
            n = int(lines[i][4:])
            coords = 0
            i += 1
            while not lines[i].startswith("ID="):
                x, y, z = (float(v) for v in lines[i].split(" "))
                coords += 1
                i += 1
            ident = lines[i][3:]
            if lines[i + 1] != "":
                print(f"no empty line after {ident}")
                return 1
            print(n, coords, ident)
            i += 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
