#!/usr/bin/python3
"""The Zarr read benchmark's store and its zarr-python reference figure.

  zarr_bench_store.py write <folder> [Z]   1024 x 1024 x Z (default 256) uint16, blosc-lz4
                                           with shuffle, 64^3 chunks, OME-Zarr metadata
                                           (zarr-python)
  zarr_bench_store.py read <folder>    reads the whole array with zarr-python; prints
                                       "seconds <s>" (best of three)

The voxels look like a microscope volume: smooth structures at several scales,
a background level and Poisson-like noise, so chunks compress as real ones do.
"""
import sys
import time

import numcodecs
import numpy as np
import zarr

SHAPE = (256, 1024, 1024)
CHUNKS = (64, 64, 64)


def write(folder, depth=SHAPE[0]):
    global SHAPE
    SHAPE = (depth,) + SHAPE[1:]
    root = zarr.open_group(zarr.DirectoryStore(folder), mode="w")
    array = root.create_dataset("0", shape=SHAPE, chunks=CHUNKS, dtype="<u2",
                                compressor=numcodecs.Blosc(cname="lz4", clevel=5, shuffle=1))
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:SHAPE[1], 0:SHAPE[2]].astype(np.float32)
    for z0 in range(0, SHAPE[0], CHUNKS[0]):
        slab = np.empty((CHUNKS[0],) + SHAPE[1:], dtype=np.uint16)
        for dz in range(CHUNKS[0]):
            z = z0 + dz
            signal = (400.0 + 300.0 * np.sin(x / 37.0 + z / 23.0) * np.cos(y / 29.0)
                      + 900.0 * (np.sin(x / 7.0 + y / 11.0 + z / 5.0) > 0.7))
            noise = rng.normal(0.0, 1.0, size=signal.shape).astype(np.float32) * np.sqrt(signal)
            slab[dz] = np.clip(signal + noise, 0, 65535).astype(np.uint16)
        array[z0:z0 + CHUNKS[0]] = slab
    axes = [{"name": n, "type": "space", "unit": "micrometer"} for n in "zyx"]
    root.attrs["multiscales"] = [{"version": "0.4", "axes": axes, "datasets": [{"path": "0"}]}]


def read(folder):
    array = zarr.open_array(zarr.DirectoryStore(folder + "/0"), mode="r")
    best = None
    for _ in range(3):
        start = time.perf_counter()
        data = array[...]
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        del data
    print("seconds %.6f" % best)


if __name__ == "__main__":
    if sys.argv[1] == "write" and len(sys.argv) > 3:
        write(sys.argv[2], int(sys.argv[3]))
    else:
        {"write": write, "read": read}[sys.argv[1]](sys.argv[2])
