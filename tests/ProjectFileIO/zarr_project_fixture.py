#!/usr/bin/python3
"""Writes OME-Zarr stores (format 2, zarr-python) that the Zarr project tests
open in place.

usage: zarr_project_fixture.py <folder>

- <folder>/pyramid: uint8 z, y, x of 512 x 512 x 256 voxels in two levels
  (level 1 takes every second voxel), chunks 64^3, blosc-lz4; voxel size
  (0.5, 0.25, 2) micrometer as x, y, z.
- <folder>/channels: uint8 c, z, y, x with three channels of 24 x 20 x 8
  voxels, one level, channel labels "a", "b", "c".
"""
import os
import sys

import numcodecs
import numpy as np
import zarr

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
RNG = np.random.default_rng(52)


def ome(axes, count, scale, labels=None):
    kinds = {"c": "channel", "z": "space", "y": "space", "x": "space"}
    axis_list = [dict({"name": a, "type": kinds[a]}, **({"unit": "micrometer"} if kinds[a] == "space" else {}))
                 for a in axes]
    datasets = []
    for k in range(count):
        factor = [s * (2 ** k if a in "zyx" else 1) for s, a in zip(scale, axes)]
        datasets.append({"path": str(k), "coordinateTransformations": [{"type": "scale", "scale": factor}]})
    attrs = {"multiscales": [{"version": "0.4", "axes": axis_list, "datasets": datasets}]}
    if labels:
        attrs["omero"] = {"channels": [{"label": l} for l in labels]}
    return attrs


def write(name, axes, levels, chunks, scale, labels=None):
    path = os.path.join(OUT, name)
    root = zarr.open_group(zarr.DirectoryStore(path), mode="w")
    for k, level in enumerate(levels):
        z = zarr.create(shape=level.shape, chunks=chunks, dtype=level.dtype,
                        compressor=numcodecs.Blosc(cname="lz4", clevel=5, shuffle=1),
                        store=zarr.DirectoryStore(os.path.join(path, str(k))), overwrite=True)
        z[...] = level
    root.attrs.update(ome(axes, len(levels), scale, labels))


# A smooth field with noise, like a microscope volume.
zz, yy, xx = np.meshgrid(np.arange(256), np.arange(512), np.arange(512), indexing="ij")
field = (120 + 80 * np.sin(xx / 37.0) * np.cos(yy / 23.0) + zz // 8).astype(np.uint8)
field += RNG.integers(0, 8, size=field.shape, dtype=np.uint8)
write("pyramid", "zyx", [field, field[::2, ::2, ::2]], (64, 64, 64), [2.0, 0.25, 0.5])

channels = RNG.integers(0, 255, size=(3, 8, 20, 24), dtype=np.uint8)
write("channels", "czyx", [channels], (1, 8, 20, 24), [1.0, 1.0, 1.0, 1.0], ["a", "b", "c"])
