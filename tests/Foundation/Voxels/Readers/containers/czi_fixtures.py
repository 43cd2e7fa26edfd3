#!/usr/bin/python3
"""Writes CZI files (the ZISRAW segment container) for the reader tests.

The layout follows the published description of the container: every segment
starts with a 32-byte header (16-byte id, allocated size, used size); the file
header segment holds the directory and metadata positions at bytes 52 and 60
of its data; the metadata segment holds the XML size, 248 reserved bytes and
the XML; each sub-block segment holds its sizes, a copy of its directory entry
("DV" schema) padded to 256 bytes, metadata, pixel data; the directory segment
holds the entry count, 124 reserved bytes and the entries. Compression 5 is
one Zstandard frame, 6 the same after a small header (its size as a varint,
then chunk 1 with the hi/lo packing flag).

The expected plane of every (channel, frame, plane) key, composed from the
arrays given in directory order (a later tile wins), is dumped beside the file
as "<file>.c<c>t<t>z<z>.raw" over the bounding box of all tiles.

Usage: czi_fixtures.py <output> '<json options>'
"""

import json
import struct
import sys

import numpy as np
import zstandard

DTYPES = {"Gray8": "u1", "Gray16": "<u2", "Gray32": "<u4", "Bgr24": "u1", "Gray32Float": "<f4"}
PIXEL_CODES = {"Gray8": 0, "Gray16": 1, "Gray32Float": 2, "Bgr24": 3, "Gray32": 12}


def segment(seg_id, data, allocated=None):
    allocated = len(data) if allocated is None else allocated
    data = data + b"\0" * (allocated - len(data))
    return struct.pack("<16sqq", seg_id.encode(), allocated, len(data)) + data


def dimension_entries(dims):
    out = b""
    for name, start, size in dims:
        out += struct.pack("<4siifi", name.encode(), start, size, float(start), size)
    return out


def directory_entry(pixel, position, compression, dims):
    return struct.pack("<2siqiiB5si", b"DV", pixel, position, 0, compression, 0, b"\0" * 5,
                       len(dims)) + dimension_entries(dims)


def varint(value):
    out = bytearray()
    for _ in range(2):
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)
    out.append(value & 0xFF)
    return bytes(out)


def encode(array, compression, hilo=False):
    raw = np.ascontiguousarray(array).tobytes()
    if compression == 0:
        return raw
    if hilo:
        words = np.frombuffer(raw, dtype="<u2")
        raw = (words & 0xFF).astype("u1").tobytes() + (words >> 8).astype("u1").tobytes()
    frame = zstandard.ZstdCompressor(level=3, write_content_size=True, write_checksum=True).compress(raw)
    if compression == 5:
        return frame
    chunks = varint(1) + bytes([1 if hilo else 0])
    size = 1 + len(chunks)
    return varint(size) + chunks + frame


def metadata_xml(o):
    sizes = "".join(f"<Size{k}>{v}</Size{k}>" for k, v in o.get("sizes", {}).items())
    names = o.get("channelNames", [])
    channels = "".join(f'<Channel Id="Channel:{i}" Name="{n}"/>' for i, n in enumerate(names))
    distances = "".join(
        f'<Distance Id="{axis}"><Value>{value}</Value><DefaultUnitFormat>um</DefaultUnitFormat>'
        f"</Distance>" for axis, value in o.get("distance", {}).items())
    pixel = o.get("pixelType", "Gray16")
    pixel_xml = f"<PixelType>{pixel}</PixelType>" if pixel else ""
    return (
        '<?xml version="1.0" encoding="utf-8"?><ImageDocument><Metadata><Information><Image>'
        f"{pixel_xml}{sizes}<Dimensions><Channels>{channels}</Channels></Dimensions>"
        "</Image></Information><Scaling><Items>" + distances +
        "</Items></Scaling></Metadata></ImageDocument>").encode("utf-8")


def write(path, o):
    pixel = o.get("pixelType", "Gray16")
    dtype = DTYPES.get(pixel, "u1")
    rng = np.random.default_rng(o.get("seed", 5))
    tiles = o["tiles"]
    arrays = []
    for tile in tiles:
        shape = (tile.get("depth", 1), tile["h"], tile["w"])
        if np.dtype(dtype).kind == "f":
            arrays.append(rng.random(shape).astype(dtype))
        else:
            high = min(np.iinfo(np.dtype(dtype)).max, 60000)
            arrays.append(rng.integers(1, high, size=shape, endpoint=True).astype(dtype))

    out = bytearray(segment("ZISRAWFILE", b"\0" * 80, 512))
    xml = metadata_xml(o)
    metadata_position = len(out)
    out += segment("ZISRAWMETADATA", struct.pack("<ii", len(xml), 0) + b"\0" * 248 + xml)
    entries = []
    for tile, array in zip(tiles, arrays):
        dims = [("X", tile["x"], tile["w"]), ("Y", tile["y"], tile["h"])]
        for extra in tile.get("extra", []):  # scene, mosaic index and the like
            dims.append((extra[0], extra[1], 1))
        if "z" in tile:
            dims.append(("Z", tile["z"], tile.get("depth", 1)))
        if "t" in tile:
            dims.append(("T", tile["t"], 1))
        if "c" in tile:
            dims.append(("C", tile["c"], 1))
        compression = tile.get("compression", 0)
        data = encode(array, compression, tile.get("hilo", False))
        if tile.get("corrupt"):
            cut = len(data) // 2
            data = data[:cut] + bytes(b ^ 0x5A for b in data[cut:cut + 64]) + data[cut + 64:]
        if tile.get("empty"):
            data = b""
        sub_metadata = b"<METADATA/>"
        position = len(out)
        entry = directory_entry(PIXEL_CODES.get(pixel, 0), position, compression, dims)
        head = struct.pack("<iiq", len(sub_metadata), 0, len(data)) + entry
        head += b"\0" * (256 - len(head))
        out += segment("ZISRAWSUBBLOCK", head + sub_metadata + data)
        entries.append(entry)
    for skipped in range(o.get("emptyEntries", 0)):
        entries.append(directory_entry(0, 0, 0, []))
    directory_position = len(out)
    out += segment("ZISRAWDIRECTORY", struct.pack("<i", len(entries)) + b"\0" * 124 + b"".join(entries))
    out[32 + 52:32 + 60] = struct.pack("<q", directory_position)
    out[32 + 60:32 + 68] = struct.pack("<q", metadata_position)
    with open(path, "wb") as f:
        f.write(out)

    # Expected planes over the bounding box, later tiles winning.
    x0 = min(t["x"] for t in tiles)
    y0 = min(t["y"] for t in tiles)
    x1 = max(t["x"] + t["w"] for t in tiles)
    y1 = max(t["y"] + t["h"] for t in tiles)
    planes = {}
    for tile, array in zip(tiles, arrays):
        if tile.get("empty") or tile.get("corrupt"):
            continue
        for dz in range(array.shape[0]):
            key = (tile.get("c", 0), tile.get("t", 0), tile.get("z", 0) + dz)
            plane = planes.setdefault(key, np.zeros((y1 - y0, x1 - x0), dtype=dtype))
            plane[tile["y"] - y0:tile["y"] - y0 + tile["h"],
                  tile["x"] - x0:tile["x"] - x0 + tile["w"]] = array[dz]
    for (c, t, z), plane in planes.items():
        plane.tofile(f"{path}.c{c}t{t}z{z}.raw")
    print(json.dumps({"size": [x1 - x0, y1 - y0], "planes": len(planes)}))


if __name__ == "__main__":
    write(sys.argv[1], json.loads(sys.argv[2]))
