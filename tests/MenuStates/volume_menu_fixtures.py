"""Stacks for the volume menu tests, written by tifffile and nibabel.

Usage: volume_menu_fixtures.py <folder>

Every volume is 24 x 20 x 16 voxels (x, y, z) with a bright block at
x 8..15, y 6..13, z 4..11 over a textured, noisy background:
  two.tif    16-bit, two channels (an ImageJ hyperstack, ZCYX): the block
             is 30000 in channel 1 and 38000 in channel 2;
  one.tif    16-bit, one channel, block 30000;
  float.tif  32-bit float, one channel, block 0.75 over about 0.05;
  movie.nii  16-bit NIfTI of four frames (x, y, z, t), block 30000 + 3000 t;
  one_histogram.txt  numpy's estimated histogram of one.tif.

flat.tif is 16-bit, 24 x 20 x 16, every voxel 32768 (one known intensity).

plateaus.tif is 8-bit, 32 x 32 x 32: a shell of about 200 filling the
volume around an inner cube of about 60 at 12..19 on every axis (each with
+-3 of noise).
"""
import os
import sys

import nibabel
import numpy as np
import tifffile


def background(rng, shape):
    z, y, x = np.mgrid[0:shape[0], 0:shape[1], 0:shape[2]]
    return 300 + (x * 7 + y * 3 + z) % 200 + rng.integers(0, 20, shape)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(75)
    shape = (16, 20, 24)  # z, y, x
    block = (slice(4, 12), slice(6, 14), slice(8, 16))

    one = background(rng, shape).astype(np.uint16)
    one[block] = 30000
    tifffile.imwrite(os.path.join(folder, "one.tif"), one)
    # numpy's histogram of the one-channel stack as the metadata store
    # keeps it: 256 bins of the top byte, log2(100 share + 1) / log2(101).
    counts = np.bincount((one >> 8).ravel(), minlength=256)
    share = counts / one.size
    bins = np.log2(100.0 * share + 1.0) / np.log2(101.0)
    with open(os.path.join(folder, "one_histogram.txt"), "w") as out:
        out.write(" ".join("%.9g" % b for b in bins))

    two = np.stack([background(rng, shape), background(rng, shape)], axis=1).astype(np.uint16)
    two[block[0], 0, block[1], block[2]] = 30000
    two[block[0], 1, block[1], block[2]] = 38000
    tifffile.imwrite(os.path.join(folder, "two.tif"), two, imagej=True, metadata={"axes": "ZCYX"})

    flt = (0.05 + 0.01 * (background(rng, shape) % 5)).astype(np.float32)
    flt[block] = 0.75
    tifffile.imwrite(os.path.join(folder, "float.tif"), flt)

    frames = []
    for t in range(4):
        frame = background(rng, shape).astype(np.uint16)
        frame[block] = 30000 + 3000 * t
        frames.append(frame.transpose(2, 1, 0))  # x, y, z
    movie = np.stack(frames, axis=3)
    nibabel.save(nibabel.Nifti1Image(movie, np.eye(4)), os.path.join(folder, "movie.nii"))

    tifffile.imwrite(os.path.join(folder, "flat.tif"), np.full(shape, 32768, np.uint16))

    plateaus = 200 + rng.integers(-3, 4, (32, 32, 32))
    inner = (slice(12, 20),) * 3
    plateaus[inner] = 60 + rng.integers(-3, 4, (8, 8, 8))
    tifffile.imwrite(os.path.join(folder, "plateaus.tif"), plateaus.astype(np.uint8))


if __name__ == "__main__":
    main()
