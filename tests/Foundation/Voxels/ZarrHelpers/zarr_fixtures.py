#!/usr/bin/python3
"""Writes the Zarr stores the reader tests open, and what each must read as.

Format 2 stores are written by zarr-python (numcodecs compressors); format 3
stores are written by hand from the format's rules (zarr.json documents,
"bytes", "transpose", "crc32c", compressors and "sharding_indexed"), since
this zarr version writes format 2 only.

usage: zarr_fixtures.py <folder> [--bench SIZE_X SIZE_Y SIZE_Z]

Writes <folder>/manifest.json: one entry per store with its levels; each level
names a raw file of the values the reader must deliver for frame 0 (channels
0..3 in order, each z, y, x in C order, little-endian, signed samples with the
top bit flipped as the reader's offset rule makes them).
"""
import json
import os
import struct
import sys

import crc32c
import numcodecs
import numpy as np
import zarr

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
RNG = np.random.default_rng(20261217)
MANIFEST = []

AXIS_TYPES = {"t": "time", "c": "channel", "z": "space", "y": "space", "x": "space"}


def random_array(shape, dtype):
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        return RNG.normal(100.0, 50.0, size=shape).astype(dtype)
    info = np.iinfo(dtype)
    return RNG.integers(info.min, info.max, size=shape, endpoint=True, dtype=dtype.newbyteorder("="))


def levels_of(array, axes, count):
    """Level k halves x, y and z k times (nearest), other axes unchanged."""
    out = [array]
    for _ in range(1, count):
        slices = tuple(slice(None, None, 2) if a in "zyx" else slice(None) for a in axes)
        out.append(out[-1][slices])
    return out


def expected_bytes(array, axes, dtype):
    """The reader's view of frame 0: channels 0..3, each z, y, x, little-endian."""
    a = np.asarray(array)
    for name in "tczyx":
        if name not in axes:
            a = a[np.newaxis, ...] if False else a
    # Move to t, c, z, y, x with missing axes added.
    order = []
    present = [n for n in "tczyx" if n in axes]
    a = np.transpose(a, [axes.index(n) for n in present])
    for i, name in enumerate("tczyx"):
        if name not in axes:
            a = np.expand_dims(a, i)
    a = a[0, :4]
    dtype = np.dtype(dtype)
    a = a.astype(dtype.newbyteorder("<"))
    if dtype.kind == "i":
        bits = dtype.itemsize * 8
        a = a.view(np.dtype("<u%d" % dtype.itemsize)) ^ np.array(1 << (bits - 1)).astype("<u%d" % dtype.itemsize)
    return np.ascontiguousarray(a).tobytes()


def ome_attributes(axes, count, version="0.4", unit="micrometer", scale=None, labels=None):
    axis_list = []
    for name in axes:
        entry = {"name": name, "type": AXIS_TYPES[name]}
        if AXIS_TYPES[name] == "space" and unit:
            entry["unit"] = unit
        axis_list.append(entry)
    scale = scale or [1.0] * len(axes)
    datasets = []
    for k in range(count):
        factor = [s * (2 ** k if a in "zyx" else 1) for s, a in zip(scale, axes)]
        datasets.append({"path": str(k),
                         "coordinateTransformations": [{"type": "scale", "scale": factor}]})
    attributes = {"multiscales": [{"version": version, "axes": axis_list, "datasets": datasets}]}
    if labels:
        attributes["omero"] = {"channels": [{"label": l} for l in labels]}
    return attributes


def record(name, path, axes, levels, dtype, extra=None):
    entry = {"name": name, "path": path, "axes": axes, "dtype": np.dtype(dtype).str, "levels": []}
    for k, level in enumerate(levels):
        raw = os.path.join(OUT, "%s.L%d.raw" % (name, k))
        with open(raw, "wb") as f:
            f.write(expected_bytes(level, axes, dtype))
        shape = dict(zip(axes, level.shape))
        entry["levels"].append({"raw": raw, "x": shape["x"], "y": shape["y"], "z": shape.get("z", 1),
                                "c": min(shape.get("c", 1), 4), "t": shape.get("t", 1)})
    if extra:
        entry.update(extra)
    MANIFEST.append(entry)


def write_v2(name, axes, shape, chunks, dtype, compressor, order="C", separator=".",
             count=2, fill=0, drop=(), labels=None, filters=None):
    path = os.path.join(OUT, name)
    root = zarr.open_group(zarr.DirectoryStore(path), mode="w")
    data = random_array(shape, dtype)
    levels = levels_of(data, axes, count)
    for k, level in enumerate(levels):
        store = zarr.DirectoryStore(os.path.join(path, str(k)), dimension_separator=separator)
        z = zarr.create(shape=level.shape, chunks=chunks, dtype=dtype, compressor=compressor,
                        order=order, fill_value=fill, store=store, overwrite=True,
                        dimension_separator=separator, filters=filters)
        z[...] = level
        # Read back through zarr-python: the reference the reader must equal.
        levels[k] = z[...]
    for key in drop:
        os.remove(os.path.join(path, key))
    if drop:
        levels = [zarr.open_array(zarr.DirectoryStore(os.path.join(path, str(k)),
                                                      dimension_separator=separator), mode="r")[...]
                  for k in range(count)]
    root.attrs.update(ome_attributes(axes, count, labels=labels))
    record(name, path, axes, levels, dtype)
    return path


# ---- Format 2: every compressor ---------------------------------------------
AX4 = "czyx"
SHAPE4 = (2, 5, 19, 23)
CHUNK4 = (1, 2, 8, 10)
write_v2("v2_none", AX4, SHAPE4, CHUNK4, "<u2", None)
for cname in ("lz4", "lz4hc", "zstd", "zlib", "blosclz"):
    for shuffle in (0, 1, 2):
        write_v2("v2_blosc_%s_%d" % (cname, shuffle), AX4, SHAPE4, CHUNK4, "<u2",
                 numcodecs.Blosc(cname=cname, clevel=5, shuffle=shuffle))
write_v2("v2_gzip", AX4, SHAPE4, CHUNK4, "<u2", numcodecs.GZip(level=5))
write_v2("v2_zlib", AX4, SHAPE4, CHUNK4, "<u2", numcodecs.Zlib(level=5))
write_v2("v2_zstd", AX4, SHAPE4, CHUNK4, "<u2", numcodecs.Zstd(level=3))

# dtypes, orders, separators, axis sets
LZ4 = numcodecs.Blosc(cname="lz4", clevel=5, shuffle=1)
for dtype, tag in (("<u1", "u1"), ("<u2", "u2le"), (">u2", "u2be"), ("<i2", "i2"), ("<i4", "i4"),
                   ("<f4", "f4")):
    for order in ("C", "F"):
        for separator, stag in ((".", "dot"), ("/", "slash")):
            write_v2("v2_%s_%s_%s" % (tag, order, stag), AX4, SHAPE4, CHUNK4, dtype, LZ4,
                     order=order, separator=separator)
write_v2("v2_tczyx", "tczyx", (2, 3, 6, 17, 21), (1, 2, 4, 8, 8), "<u2", LZ4, count=3,
         labels=["a", "b", "c"])
write_v2("v2_zyx", "zyx", (9, 33, 30), (4, 16, 16), "<u2", LZ4, count=3)
write_v2("v2_zyx_raw_F", "zyx", (6, 13, 11), (4, 8, 8), ">u2", None, order="F", count=2)
# Absent chunks read as the fill value.
write_v2("v2_fill_f4", "zyx", (4, 16, 16), (2, 8, 8), "<f4", LZ4, count=1, fill=1.5,
         drop=("0/0.0.0", "0/1.1.1"))
write_v2("v2_fill_u2", "zyx", (4, 16, 16), (2, 8, 8), "<u2", None, count=1, fill=258,
         drop=("0/0.0.0", "0/1.0.1"))
write_v2("v2_fill_i2", "zyx", (4, 16, 16), (2, 8, 8), "<i2", None, count=1, fill=0,
         drop=("0/0.0.0",))

# Filters, undone after the compressor in reverse order: every filter the
# reader decodes, for each sample type, alone, stacked and behind a compressor.
for dtype, tag in (("<u1", "u1"), ("<u2", "u2le"), (">u2", "u2be"), ("<i2", "i2"), ("<i4", "i4"),
                   ("<u4", "u4"), ("<f4", "f4"), (">f4", "f4be")):
    size = np.dtype(dtype).itemsize
    cases = {
        "delta": [numcodecs.Delta(dtype=dtype)],
        "shuffle": [numcodecs.Shuffle(elementsize=size)],
        "shuffle_odd": [numcodecs.Shuffle(elementsize=size * 2)],
        "delta_shuffle": [numcodecs.Delta(dtype=dtype), numcodecs.Shuffle(elementsize=size)],
        "zlib_filter": [numcodecs.Delta(dtype=dtype), numcodecs.Zlib(level=3)],
    }
    if dtype == "<f4":
        cases["bitround"] = [numcodecs.BitRound(keepbits=10)]
    if dtype.endswith("f4"):
        cases["quantize"] = [numcodecs.Quantize(digits=3, dtype=dtype)]
    for filter_tag, filters in cases.items():
        for compressor, ctag in ((None, "raw"), (LZ4, "lz4")):
            write_v2("v2_filter_%s_%s_%s" % (filter_tag, tag, ctag), AX4, SHAPE4, CHUNK4, dtype,
                     compressor, filters=filters)
# A filter the reader does not decode: the store is refused by the filter's name.
write_v2("v2_filter_refused", AX4, SHAPE4, CHUNK4, "<f4", LZ4,
         filters=[numcodecs.Delta(dtype="<f4"), numcodecs.FixedScaleOffset(offset=0, scale=10,
                                                                           dtype="<f4",
                                                                           astype="<u2")])


# ---- Format 3, by hand --------------------------------------------------------
def write_json(path, document):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(document, f)


V3_TYPES = {"<u1": "uint8", "<u2": "uint16", "<i2": "int16", "<i4": "int32", "<f4": "float32",
            "<u4": "uint32"}


def encode_bytes_codecs(raw, codecs, typesize):
    for codec in codecs:
        name = codec["name"]
        if name == "crc32c":
            raw = raw + struct.pack("<I", crc32c.crc32c(raw))
        elif name == "blosc":
            cfg = codec["configuration"]
            shuffle = {"noshuffle": 0, "shuffle": 1, "bitshuffle": 2}[cfg["shuffle"]]
            raw = numcodecs.Blosc(cname=cfg["cname"], clevel=cfg["clevel"], shuffle=shuffle).encode(raw)
        elif name == "zstd":
            raw = numcodecs.Zstd(level=cfg_level(codec)).encode(raw)
        elif name == "gzip":
            raw = numcodecs.GZip(level=cfg_level(codec)).encode(raw)
        else:
            raise ValueError(name)
    return bytes(raw)


def cfg_level(codec):
    return codec.get("configuration", {}).get("level", 3)


def encode_chunk(block, codecs, dtype):
    """Applies a codec list (transpose, bytes, bytes-to-bytes) to one chunk."""
    array = block
    raw = None
    rest = []
    for i, codec in enumerate(codecs):
        name = codec["name"]
        if name == "transpose":
            array = np.transpose(array, codec["configuration"]["order"])
        elif name == "bytes":
            endian = codec.get("configuration", {}).get("endian", "little")
            t = np.dtype(dtype).newbyteorder("<" if endian == "little" else ">")
            raw = np.ascontiguousarray(array.astype(t)).tobytes()
            rest = codecs[i + 1:]
            break
        else:
            raise ValueError(name)
    return encode_bytes_codecs(raw, rest, np.dtype(dtype).itemsize)


def chunk_blocks(data, chunks):
    """(index tuple, padded block) for every chunk of the grid."""
    grid = [(s + c - 1) // c for s, c in zip(data.shape, chunks)]
    for index in np.ndindex(*grid):
        slices = tuple(slice(i * c, (i + 1) * c) for i, c in zip(index, chunks))
        block = np.zeros(chunks, dtype=data.dtype)
        part = data[slices]
        block[tuple(slice(0, s) for s in part.shape)] = part
        yield index, block


def write_v3_array(path, data, chunks, dtype, codecs, fill=0, shard=None, skip=lambda i: False):
    """shard: (inner chunk shape, inner codecs, index codecs, location) or None."""
    document = {"zarr_format": 3, "node_type": "array", "shape": list(data.shape),
                "data_type": V3_TYPES[dtype],
                "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": list(chunks)}},
                "chunk_key_encoding": {"name": "default", "configuration": {"separator": "/"}},
                "fill_value": fill, "codecs": codecs, "attributes": {}}
    write_json(os.path.join(path, "zarr.json"), document)
    for index, block in chunk_blocks(data, chunks):
        if skip(index):
            continue
        if shard is None:
            payload = encode_chunk(block, codecs, dtype)
        else:
            payload = encode_shard(block, shard, dtype, fill, index)
            if payload is None:
                continue
        key = os.path.join(path, "c", *[str(i) for i in index])
        os.makedirs(os.path.dirname(key), exist_ok=True)
        with open(key, "wb") as f:
            f.write(payload)


def encode_shard(block, shard, dtype, fill, shard_index):
    inner, inner_codecs, index_codecs, location = shard
    counts = [s // c for s, c in zip(block.shape, inner)]
    entries = np.full(counts + [2], 0xFFFFFFFFFFFFFFFF, dtype="<u8")
    body = b""
    for index, sub in chunk_blocks(block, inner):
        # Leave every third inner chunk (and the first of shard (0,..)) absent.
        if (sum(index) + sum(shard_index)) % 3 == 0:
            continue
        encoded = encode_chunk(sub, inner_codecs, dtype)
        entries[index] = (len(body), len(encoded))
        body += encoded
    index_raw = entries.tobytes()
    if any(c["name"] == "crc32c" for c in index_codecs):
        index_raw += struct.pack("<I", crc32c.crc32c(index_raw))
    if location == "start":
        shifted = entries.copy()
        present = shifted[..., 0] != 0xFFFFFFFFFFFFFFFF
        shifted[..., 0][present] += len(index_raw)
        index_raw = shifted.tobytes()
        if any(c["name"] == "crc32c" for c in index_codecs):
            index_raw += struct.pack("<I", crc32c.crc32c(index_raw))
        return index_raw + body
    return body + index_raw


def shard_reference(data, chunks, shard, fill):
    """What the sharded array reads as: absent inner chunks give the fill value."""
    inner = shard[0]
    out = data.copy()
    for shard_index, _ in chunk_blocks(data, chunks):
        for index, _ in chunk_blocks(np.zeros(chunks, dtype=data.dtype), inner):
            if (sum(index) + sum(shard_index)) % 3 == 0:
                lo = [s * c + i * n for s, c, i, n in zip(shard_index, chunks, index, inner)]
                out[tuple(slice(l, l + n) for l, n in zip(lo, inner))] = fill
    return out


def write_v3(name, axes, shape, chunks, dtype, codecs, count=2, fill=0, shard=None):
    path = os.path.join(OUT, name)
    data = random_array(shape, dtype)
    levels = levels_of(data, axes, count)
    references = []
    for k, level in enumerate(levels):
        write_v3_array(os.path.join(path, str(k)), level, chunks, dtype, codecs, fill, shard)
        references.append(shard_reference(level, chunks, shard, fill) if shard else level)
    group = {"zarr_format": 3, "node_type": "group",
             "attributes": {"ome": dict(ome_attributes(axes, count, version="0.5"), version="0.5")}}
    write_json(os.path.join(path, "zarr.json"), group)
    record(name, path, axes, references, dtype)


BYTES_LE = {"name": "bytes", "configuration": {"endian": "little"}}
BYTES_BE = {"name": "bytes", "configuration": {"endian": "big"}}
AX3 = "zyx"
write_v3("v3_bytes_le", AX3, (7, 21, 19), (4, 8, 8), "<u2", [BYTES_LE])
write_v3("v3_bytes_be", AX3, (7, 21, 19), (4, 8, 8), "<u2", [BYTES_BE])
write_v3("v3_bytes_noconfig", AX3, (7, 21, 19), (4, 8, 8), "<i2", [{"name": "bytes"}])
write_v3("v3_transpose_210", AX3, (7, 21, 19), (4, 8, 8), "<u2",
         [{"name": "transpose", "configuration": {"order": [2, 1, 0]}}, BYTES_LE])
write_v3("v3_transpose_120", AX3, (7, 21, 19), (4, 8, 8), "<u2",
         [{"name": "transpose", "configuration": {"order": [1, 2, 0]}}, BYTES_LE])
write_v3("v3_crc32c", AX3, (7, 21, 19), (4, 8, 8), "<f4",
         [BYTES_LE, {"name": "crc32c"}])
write_v3("v3_blosc", "czyx", (2, 7, 21, 19), (1, 4, 8, 8), "<u2",
         [BYTES_LE, {"name": "blosc", "configuration": {"cname": "lz4", "clevel": 5,
                                                         "shuffle": "shuffle", "typesize": 2,
                                                         "blocksize": 0}}])
write_v3("v3_zstd_crc", AX3, (7, 21, 19), (4, 8, 8), "<i4",
         [BYTES_LE, {"name": "zstd", "configuration": {"level": 3, "checksum": False}},
          {"name": "crc32c"}])
write_v3("v3_gzip", AX3, (7, 21, 19), (4, 8, 8), "<u1",
         [BYTES_LE, {"name": "gzip", "configuration": {"level": 5}}])
for location in ("start", "end"):
    inner_codecs = [BYTES_LE, {"name": "zstd", "configuration": {"level": 3, "checksum": False}}]
    index_codecs = [BYTES_LE, {"name": "crc32c"}]
    codecs = [{"name": "sharding_indexed",
               "configuration": {"chunk_shape": [2, 8, 8], "codecs": inner_codecs,
                                 "index_codecs": index_codecs, "index_location": location}}]
    write_v3("v3_shard_%s" % location, AX3, (8, 40, 36), (4, 16, 16), "<u2", codecs, fill=7,
             shard=((2, 8, 8), inner_codecs, index_codecs, location))
inner_codecs = [BYTES_LE]
codecs = [{"name": "sharding_indexed",
           "configuration": {"chunk_shape": [2, 8, 8], "codecs": inner_codecs,
                             "index_codecs": [BYTES_LE]}}]
write_v3("v3_shard_plain", AX3, (8, 32, 32), (4, 16, 16), "<u2", codecs, fill=3,
         shard=((2, 8, 8), inner_codecs, [BYTES_LE], "end"))



# ---- Damaged chunks: bytes that decode to more than a chunk holds -----------
def write_oversized(name, compressor):
    chunk_bytes = int(np.prod(CHUNK4)) * 2
    data = RNG.integers(0, 50, size=chunk_bytes, dtype="u1").tobytes() * 2
    with open(os.path.join(OUT, name + ".oversized"), "wb") as f:
        f.write(bytes(compressor.encode(data)))


write_oversized("v2_blosc_lz4_1", numcodecs.Blosc(cname="lz4", clevel=5, shuffle=1))
write_oversized("v2_gzip", numcodecs.GZip(level=5))
write_oversized("v2_zlib", numcodecs.Zlib(level=5))
write_oversized("v2_zstd", numcodecs.Zstd(level=3))

with open(os.path.join(OUT, "manifest.json"), "w") as f:
    json.dump(MANIFEST, f, indent=1)
