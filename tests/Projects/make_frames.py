"""Writes the time series the project tests play.

  make_frames.py nifti <path.nii> <raw-prefix> <nx> <ny> <nz> <frames>
      a 16-bit NIfTI-1 time series written by nibabel, each frame with its
      own noise and level; frame t is also written raw (x fastest, then y,
      then z, little-endian uint16) to <raw-prefix><t>.raw.
  make_frames.py tiff <path.tif> <nx> <ny> <nz>
      one 16-bit frame as a multi-page TIFF written by tifffile, first to a
      scratch name and then renamed, as an acquisition program drops it.
"""
import os
import sys

import numpy as np


def main(argv):
    if argv[1] == "nifti":
        import nibabel
        path, prefix = argv[2], argv[3]
        nx, ny, nz, frames = map(int, argv[4:8])
        rng = np.random.default_rng(31)
        x, y, z = np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing="ij")
        data = np.empty((nx, ny, nz, frames), dtype=np.uint16)
        for t in range(frames):
            # A blob that moves with t over textured noise: every frame differs.
            blob = 3000.0 * np.exp(-((x - 4 - 3 * t) ** 2 + (y - ny / 2) ** 2 + (z - nz / 2) ** 2) / 20.0)
            noise = rng.integers(0, 400, size=(nx, ny, nz))
            data[..., t] = (500 * (t + 1) + blob + noise).astype(np.uint16)
        image = nibabel.Nifti1Image(data, np.diag([1.0, 1.0, 1.0, 1.0]))
        nibabel.save(image, path)
        back = np.asarray(nibabel.load(path).dataobj)
        for t in range(frames):
            frame = np.ascontiguousarray(np.transpose(back[..., t], (2, 1, 0))).astype("<u2")
            with open("%s%d.raw" % (prefix, t), "wb") as out:
                out.write(frame.tobytes())
    elif argv[1] == "tiff":
        import tifffile
        path = argv[2]
        nx, ny, nz = map(int, argv[3:6])
        rng = np.random.default_rng(7)
        frame = (4000 + rng.integers(0, 400, size=(nz, ny, nx))).astype(np.uint16)
        scratch = path + ".part"
        tifffile.imwrite(scratch, frame, photometric="minisblack")
        os.rename(scratch, path)
    else:
        raise SystemExit("unknown command " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
