#!/usr/bin/python3
"""Benchmark data and the h5py peer for ContainerReadersBench.

make <folder>: writes a 2048 x 2048 x 64 uint16 volume that looks like a
fluorescence stack (smooth background, blob-like cells, Poisson-like noise)
as a CZI file of zstd_1 sub-blocks (1024 x 1024 tiles) and as an Imaris
level 0 (gzip-chunked HDF5), plus "frames.txt" listing the file position and
length of every Zstandard frame in the CZI file (for the raw-decompression
peer).

h5py <file.ims>: reads every plane of level 0 with h5py and prints the
decoded megabytes per second.
"""

import os
import sys
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "Foundation", "Voxels",
                                "Readers", "containers"))
import czi_fixtures  # noqa: E402  (the test writer's segment layout)

X, Y, Z = 2048, 2048, 64
TILE = 1024


def make_volume():
    rng = np.random.default_rng(3)
    yy, xx = np.mgrid[0:Y, 0:X].astype(np.float32)
    background = 300 + 80 * np.sin(xx / 190.0) * np.cos(yy / 230.0)
    cells = np.zeros((Y, X), np.float32)
    for _ in range(400):
        cx, cy, r = rng.uniform(0, X), rng.uniform(0, Y), rng.uniform(6, 30)
        x0, x1 = int(max(cx - 3 * r, 0)), int(min(cx + 3 * r, X))
        y0, y1 = int(max(cy - 3 * r, 0)), int(min(cy + 3 * r, Y))
        sub = ((xx[y0:y1, x0:x1] - cx) ** 2 + (yy[y0:y1, x0:x1] - cy) ** 2) / (r * r)
        cells[y0:y1, x0:x1] += rng.uniform(800, 3000) * np.exp(-sub)
    volume = np.empty((Z, Y, X), np.uint16)
    for z in range(Z):
        depth = np.exp(-((z - Z / 2) / (Z / 3)) ** 2)
        mean = background + cells * depth
        volume[z] = np.clip(rng.poisson(mean / 4.0) * 4.0, 0, 65535).astype(np.uint16)
    return volume


def write_czi(path, volume):
    out = bytearray(czi_fixtures.segment("ZISRAWFILE", b"\0" * 80, 512))
    xml = czi_fixtures.metadata_xml({"pixelType": "Gray16", "sizes": {"X": X, "Y": Y, "Z": Z, "C": 1}})
    metadata_position = len(out)
    out += czi_fixtures.segment("ZISRAWMETADATA", np.array([len(xml), 0], "<i4").tobytes() +
                                b"\0" * 248 + xml)
    entries, frames = [], []
    for z in range(Z):
        for ty in range(0, Y, TILE):
            for tx in range(0, X, TILE):
                tile = volume[z, ty:ty + TILE, tx:tx + TILE]
                data = czi_fixtures.encode(tile, 6)
                dims = [("X", tx, TILE), ("Y", ty, TILE), ("Z", z, 1), ("C", 0, 1)]
                position = len(out)
                entry = czi_fixtures.directory_entry(1, position, 6, dims)
                head = np.array([0, 0], "<i4").tobytes() + np.array([len(data)], "<i8").tobytes() + entry
                head += b"\0" * (256 - len(head))
                header_size = data[0]  # one-byte varint in this writer
                frames.append((position + 32 + 256 + header_size, len(data) - header_size))
                out += czi_fixtures.segment("ZISRAWSUBBLOCK", head + data)
                entries.append(entry)
    directory_position = len(out)
    out += czi_fixtures.segment("ZISRAWDIRECTORY", np.array([len(entries)], "<i4").tobytes() +
                                b"\0" * 124 + b"".join(entries))
    out[32 + 52:32 + 60] = np.array([directory_position], "<i8").tobytes()
    out[32 + 60:32 + 68] = np.array([metadata_position], "<i8").tobytes()
    with open(path, "wb") as f:
        f.write(out)
    with open(os.path.join(os.path.dirname(path), "frames.txt"), "w") as f:
        for position, length in frames:
            f.write(f"{position} {length}\n")


def write_imaris(path, volume):
    def text(node, name, value):
        node.attrs[name] = np.array(list(str(value)), dtype="S1")

    with h5py.File(path, "w") as f:
        image = f.create_group("DataSetInfo/Image")
        for key, value in (("X", X), ("Y", Y), ("Z", Z), ("ExtMin0", 0), ("ExtMin1", 0),
                           ("ExtMin2", 0), ("ExtMax0", X), ("ExtMax1", Y), ("ExtMax2", Z),
                           ("Unit", "um")):
            text(image, key, value)
        text(f.create_group("DataSetInfo/TimeInfo"), "FileTimePoints", 1)
        text(f.create_group("DataSetInfo/Channel 0"), "Name", "cells")
        group = f.create_group("DataSet/ResolutionLevel 0/TimePoint 0/Channel 0")
        group.create_dataset("Data", data=volume, chunks=(4, 256, 256), compression="gzip",
                             compression_opts=2)


def h5py_peer(path):
    with h5py.File(path, "r") as f:
        data = f["DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data"]
        start = time.perf_counter()
        total = 0
        for z in range(data.shape[0]):
            total += data[z].nbytes
        elapsed = time.perf_counter() - start
    print(f"{total / elapsed / 1e6:.1f}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        folder = sys.argv[2]
        v = make_volume()
        write_czi(os.path.join(folder, "bench.czi"), v)
        write_imaris(os.path.join(folder, "bench.ims"), v)
    else:
        h5py_peer(sys.argv[2])
