#!/usr/bin/python3
"""Writes the OME-Zarr stores (format 2, zarr-python) that velmora convert
must refuse or warn about.

usage: zarr_convert_fixtures.py <folder>

  five.zarr         five channels (c, z, y, x)
  empty.zarr        metadata only: every chunk is absent
  partial.zarr      one chunk of four present
  link_chunk.zarr   a chunk that is a symbolic link to a file outside the store
  link_meta.zarr    a .zarray that is a symbolic link to a file outside
  link_inside.zarr  a chunk that is a link to a file inside the store
  outside/          the files the outward links point to
"""
import os
import shutil
import sys

import numpy as np
import zarr

OUT = os.path.abspath(sys.argv[1])
os.makedirs(OUT, exist_ok=True)
OUTSIDE = os.path.join(OUT, "outside")
os.makedirs(OUTSIDE, exist_ok=True)
RNG = np.random.default_rng(63)


def write(name, axes, shape, chunks):
    path = os.path.join(OUT, name)
    root = zarr.open_group(zarr.DirectoryStore(path), mode="w")
    data = RNG.integers(1, 60000, size=shape, dtype="<u2")
    array = zarr.create(shape=shape, chunks=chunks, dtype="<u2", fill_value=0,
                        store=zarr.DirectoryStore(os.path.join(path, "0")), overwrite=True)
    array[...] = data
    axis_types = {"c": "channel", "z": "space", "y": "space", "x": "space"}
    root.attrs["multiscales"] = [{
        "version": "0.4",
        "axes": [{"name": a, "type": axis_types[a]} for a in axes],
        "datasets": [{"path": "0", "coordinateTransformations": [
            {"type": "scale", "scale": [1.0] * len(axes)}]}],
    }]
    return path


def chunks_of(path):
    level = os.path.join(path, "0")
    return sorted(f for f in os.listdir(level) if not f.startswith("."))


write("five.zarr", "czyx", (5, 4, 16, 16), (1, 4, 16, 16))

empty = write("empty.zarr", "zyx", (4, 16, 16), (4, 8, 8))
for chunk in chunks_of(empty):
    os.remove(os.path.join(empty, "0", chunk))

partial = write("partial.zarr", "zyx", (4, 16, 16), (4, 8, 8))
for chunk in chunks_of(partial)[1:]:
    os.remove(os.path.join(partial, "0", chunk))

# The linked chunk holds valid bytes (its own): only where it lies is wrong.
linked = write("link_chunk.zarr", "zyx", (4, 16, 16), (4, 8, 8))
target = os.path.join(OUTSIDE, "chunk")
shutil.move(os.path.join(linked, "0", "0.0.1"), target)
os.symlink(target, os.path.join(linked, "0", "0.0.1"))

meta = write("link_meta.zarr", "zyx", (4, 16, 16), (4, 8, 8))
shutil.move(os.path.join(meta, "0", ".zarray"), os.path.join(OUTSIDE, ".zarray"))
os.symlink(os.path.join(OUTSIDE, ".zarray"), os.path.join(meta, "0", ".zarray"))

inside = write("link_inside.zarr", "zyx", (4, 16, 16), (4, 8, 8))
os.makedirs(os.path.join(inside, "kept"))
shutil.move(os.path.join(inside, "0", "0.0.1"), os.path.join(inside, "kept", "chunk"))
os.symlink(os.path.join("..", "kept", "chunk"), os.path.join(inside, "0", "0.0.1"))
