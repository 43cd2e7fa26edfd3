"""The organ-segmentation run of the block selector tool's tests.

  block_selector_organ_check.py nifti PATH
      writes a 16-bit 32 x 32 x 16 NIfTI-1 volume with nibabel: a textured
      ramp under an affine of 1.5 x 1.5 x 2 mm voxels (its first column not
      zero, as a CT scan's is).
  block_selector_organ_check.py compare PATH FOLDER
      reads every TIFF of FOLDER (sorted by name) with tifffile, stacks the
      pages into one volume (z, y, x) and compares it with the NIfTI volume's
      voxels; prints "equal" or what differs.
"""
import glob
import os
import sys

import numpy as np


def volume():
    x, y, z = np.meshgrid(np.arange(32), np.arange(32), np.arange(16), indexing="ij")
    rng = np.random.default_rng(7)
    noise = rng.integers(0, 50, size=(32, 32, 16))
    return (100 * x + 37 * y + 511 * z + noise).astype(np.uint16)  # x, y, z


def main():
    mode = sys.argv[1]
    import nibabel
    if mode == "nifti":
        image = nibabel.Nifti1Image(volume(), np.diag([1.5, 1.5, 2.0, 1.0]))
        nibabel.save(image, sys.argv[2])
    elif mode == "compare":
        import tifffile
        expected = np.asarray(nibabel.load(sys.argv[2]).dataobj).transpose(2, 1, 0)
        files = sorted(glob.glob(os.path.join(sys.argv[3], "*.tif*")))
        if not files:
            raise SystemExit("no TIFF in " + sys.argv[3])
        pages = [np.asarray(tifffile.imread(f)) for f in files]
        got = np.concatenate([p.reshape((-1,) + p.shape[-2:]) for p in pages], axis=0)
        if got.shape != expected.shape:
            raise SystemExit("shape %s, expected %s" % (got.shape, expected.shape))
        if not np.array_equal(got.astype(np.int64), expected.astype(np.int64)):
            bad = np.argwhere(got != expected)
            raise SystemExit("%d voxels differ, first at %s: %d, expected %d" % (
                len(bad), bad[0], got[tuple(bad[0])], expected[tuple(bad[0])]))
        print("equal")
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
