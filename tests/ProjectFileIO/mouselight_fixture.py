"""MouseLight tile trees for the project tests, written in the engine's raster
file format (int32 type, x, y, z, byte count, then the voxels with every row
padded to 4 bytes).

tiles/: "levels" 2, blocks of 100 x 100 x 50 uint8. The root, the eight
level-1 nodes and the level-2 nodes 1/1, 1/2 and 2/1 have files; 1/3 has
none, 1/4 is one plane short and 1/5 is 16-bit. Voxel (x, y, z) of path p
holds (37 p + x + 3 y + 5 z) mod 251.
rootonly/: "levels" 0, one 20 x 12 x 8 uint16 block.
"""
import json
import os
import struct
import sys

import numpy as np

R8, R16 = 0, 1


def node_folder(path):
    digits = []
    while path > 0:
        digits.append(str((path - 1) % 8 + 1))
        path = (path - 1) // 8
    return "/".join(reversed(digits))


def write_raster(file_name, raster_type, voxels):
    z, y, x = voxels.shape
    row = x * voxels.dtype.itemsize
    padded = (row + 3) // 4 * 4
    body = np.zeros((z, y, padded), dtype=np.uint8)
    body[:, :, :row] = voxels.view(np.uint8).reshape(z, y, row)
    os.makedirs(os.path.dirname(file_name), exist_ok=True)
    with open(file_name, "wb") as f:
        f.write(struct.pack("<5i", raster_type, x, y, z, body.size))
        f.write(body.tobytes())


def pattern(path, size, dtype):
    x, y, z = size
    zz, yy, xx = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij")
    return ((37 * path + xx + 3 * yy + 5 * zz) % 251).astype(dtype)


def tiles(root):
    folder = os.path.join(root, "tiles")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "tiles.json"), "w") as f:
        json.dump({"voxelsize_used_um": [0.5, 0.5, 1.0], "origin_um": [10, 20, 30],
                   "swc_offset_um": [0, 0, 0], "swc": "neurons.swc", "levels": 2,
                   "block_filename": "default.0.raw"}, f)
    size = (100, 100, 50)
    for path in [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17]:
        write_raster(os.path.join(folder, node_folder(path), "default.0.raw"), R8,
                     pattern(path, size, np.uint8))
    write_raster(os.path.join(folder, node_folder(12), "default.0.raw"), R8,
                 pattern(12, (100, 100, 49), np.uint8))
    write_raster(os.path.join(folder, node_folder(13), "default.0.raw"), R16,
                 pattern(13, size, np.uint16))


def root_only(root):
    folder = os.path.join(root, "rootonly")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "rootonly.json"), "w") as f:
        json.dump({"voxelsize_used_um": [1, 1, 2], "levels": 0, "block_filename": "root.raw"}, f)
    write_raster(os.path.join(folder, "root.raw"), R16, pattern(0, (20, 12, 8), np.uint16))


if __name__ == "__main__":
    tiles(sys.argv[1])
    root_only(sys.argv[1])
