#!/usr/bin/python3
"""Writes one 8-bit volume in the layouts that `velmora render` opens in
place, and as a TIFF stack for the reference ray caster.

Usage: foreign_fixtures.py <folder>

The volume: 96 x 80 x 64 voxels (x, y, z), a ramp along x, a bright ball
off the centre (towards high x, low y and high z) and a little noise.
- stack.tif: the volume (pages z, rows y, columns x), tifffile.
- store.zarr: OME-Zarr (format 2, zarr-python), two levels, chunks 32^3.
- cells.ims: Imaris, h5py, two levels (hdf5_fixtures.py).
- tiles/: MouseLight tile tree of "levels" 1 with blocks of 48 x 40 x 32 in
  the engine's raster format (mouselight_fixture.py): the root holds every
  second voxel, each child the octant of its folder.
"""
import json
import os
import subprocess
import sys

import numcodecs
import numpy as np
import tifffile
import zarr

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCES, "tests", "ProjectFileIO"))
import mouselight_fixture  # noqa: E402

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
X, Y, Z = 96, 80, 64

rng = np.random.default_rng(52)
zz, yy, xx = np.meshgrid(np.arange(Z), np.arange(Y), np.arange(X), indexing="ij")
r = np.sqrt((xx - 62.0) ** 2 + (yy - 28.0) ** 2 + (zz - 40.0) ** 2)
value = 40 * xx / X + np.where(r < 18, 190 * (1 - r / 18), 0) + rng.normal(0, 3, xx.shape)
volume = np.clip(value, 0, 255).astype(np.uint8)

tifffile.imwrite(os.path.join(OUT, "stack.tif"), volume, photometric="minisblack")
np.save(os.path.join(OUT, "volume.npy"), volume)

# OME-Zarr
store_path = os.path.join(OUT, "store.zarr")
root = zarr.open_group(zarr.DirectoryStore(store_path), mode="w")
datasets = []
for k, level in enumerate([volume, volume[::2, ::2, ::2]]):
    array = zarr.create(shape=level.shape, chunks=(32, 32, 32), dtype=level.dtype,
                        compressor=numcodecs.Blosc(cname="lz4", clevel=5, shuffle=1),
                        store=zarr.DirectoryStore(os.path.join(store_path, str(k))), overwrite=True)
    array[...] = level
    datasets.append({"path": str(k), "coordinateTransformations": [
        {"type": "scale", "scale": [2.0 ** k] * 3}]})
axes = [{"name": a, "type": "space", "unit": "micrometer"} for a in "zyx"]
root.attrs.update({"multiscales": [{"version": "0.4", "axes": axes, "datasets": datasets}]})

# Imaris
subprocess.run(["/usr/bin/python3", os.path.join(SOURCES, "tests/Foundation/Voxels/Readers/containers/hdf5_fixtures.py"),
                "imaris", os.path.join(OUT, "cells.ims"),
                json.dumps({"size": [X, Y, Z], "levels": 2, "dtype": "u1",
                            "volume": os.path.join(OUT, "volume.npy")})], check=True)
for name in os.listdir(OUT):
    if name.startswith("cells.ims.") and name.endswith(".raw"):
        os.remove(os.path.join(OUT, name))

# MouseLight
tiles = os.path.join(OUT, "tiles")
os.makedirs(tiles, exist_ok=True)
with open(os.path.join(tiles, "tiles.json"), "w") as f:
    json.dump({"voxelsize_used_um": [1, 1, 1], "origin_um": [0, 0, 0], "levels": 1,
               "block_filename": "default.0.raw"}, f)
bx, by, bz = X // 2, Y // 2, Z // 2
mouselight_fixture.write_raster(os.path.join(tiles, "default.0.raw"), mouselight_fixture.R8,
                                np.ascontiguousarray(volume[::2, ::2, ::2]))
for i in range(8):
    ox, oy, oz = i & 1, (i >> 1) & 1, (i >> 2) & 1
    part = volume[oz * bz:(oz + 1) * bz, oy * by:(oy + 1) * by, ox * bx:(ox + 1) * bx]
    mouselight_fixture.write_raster(
        os.path.join(tiles, mouselight_fixture.node_folder(i + 1), "default.0.raw"),
        mouselight_fixture.R8, np.ascontiguousarray(part))
