"""The reference job the conversion benchmark compares with: the same brick
pyramid built with tifffile, zarr and numcodecs.

  reference_conversion.py <stack.tif> <out.zarr> <brick x> <brick y> <brick z> <levels>

Reads the whole stack, writes level 0 as a zarr array of LZ4-compressed
chunks of the brick size, then each further level as the 2 x 2 x 2 mean
(rounded) of the one before, down to the given number of levels.
"""
import sys

import numcodecs
import numpy as np
import tifffile
import zarr


def half(level):
    # Pad odd axes by repeating the last plane, then average each 2 x 2 x 2 group.
    pad = [(0, s % 2) for s in level.shape]
    if any(p[1] for p in pad):
        level = np.pad(level, pad, mode="edge")
    z, y, x = level.shape
    total = np.zeros((z // 2, y // 2, x // 2), dtype=np.uint32)
    for dz in (0, 1):
        for dy in (0, 1):
            for dx in (0, 1):
                total += level[dz::2, dy::2, dx::2]
    return ((total + 4) // 8).astype(level.dtype)


def main(argv):
    source, target = argv[1], argv[2]
    bx, by, bz, levels = map(int, argv[3:7])
    level = tifffile.imread(source)
    root = zarr.open_group(zarr.DirectoryStore(target), mode="w")
    compressor = numcodecs.LZ4()
    for index in range(levels):
        array = root.create_dataset(str(index), shape=level.shape, dtype=level.dtype,
                                    chunks=(bz, by, bx), compressor=compressor)
        array[...] = level
        if index + 1 < levels:
            level = half(level)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
