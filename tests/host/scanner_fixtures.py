"""Volumes as scanners and microscopes write them, for the host's tests.

  scanner_fixtures.py ct PATH [CAL_MIN CAL_MAX]
      an int16 NIfTI-1 CT in Hounsfield units written by nibabel: air -1000
      around an elliptic body of soft tissue (about 40) with a ring of bone
      (1000), 0.8 x 0.8 x 2.5 mm voxels under a sform with an origin; the
      header's cal_min and cal_max set when given.
  scanner_fixtures.py float PATH
      a float32 NIfTI-1 volume (values from -2.5 to 7.75 with fractions),
      1.2 x 1.2 x 1.5 mm.
  scanner_fixtures.py imagej PATH
      an ImageJ hyperstack written by tifffile: 2 channels x 6 slices of
      uint16, 0.2 x 0.2 x 1.0 micrometre voxels.
  scanner_fixtures.py ome PATH
      an OME-TIFF written by tifffile: 5 slices of uint16, PhysicalSizeX/Y
      0.325 micrometres and PhysicalSizeZ 2.5 micrometres.
  scanner_fixtures.py ome-nm PATH
      the same with PhysicalSizeX/Y 40 nm and PhysicalSizeZ 0.12 micrometres.
  scanner_fixtures.py compare NIFTI NPY
      compares the values nibabel reads from NIFTI (scaled, as float64) with
      the array saved in NPY (z, y, x); prints "equal" or what differs.
"""
import sys

import numpy as np


def ct_volume():
    nx, ny, nz = 64, 48, 12
    x, y, z = np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing="ij")
    r = ((x - 32) / 26.0) ** 2 + ((y - 24) / 18.0) ** 2
    rng = np.random.default_rng(11)
    volume = np.full((nx, ny, nz), -1000, np.int16)
    volume[r < 1.0] = 40
    volume[(r > 0.7) & (r < 0.85)] = 1000
    volume += rng.integers(-20, 21, size=volume.shape).astype(np.int16)
    return volume


def main():
    mode = sys.argv[1]
    import nibabel

    if mode == "ct":
        affine = np.array([[-0.8, 0, 0, 120.0], [0, -0.8, 0, 95.5], [0, 0, 2.5, -40.0], [0, 0, 0, 1]])
        image = nibabel.Nifti1Image(ct_volume(), affine)
        image.header.set_data_dtype(np.int16)
        image.header.set_xyzt_units("mm")
        image.header.set_slope_inter(1.0, 0.0)
        image.set_sform(affine, code=1)
        if len(sys.argv) > 4:
            image.header["cal_min"] = float(sys.argv[3])
            image.header["cal_max"] = float(sys.argv[4])
        nibabel.save(image, sys.argv[2])
    elif mode == "float":
        rng = np.random.default_rng(5)
        data = (rng.integers(-10, 32, size=(20, 16, 8)) / 4.0 + 0.0625).astype(np.float32)
        data[0, 0, 0] = -2.5
        image = nibabel.Nifti1Image(data, np.diag([1.2, 1.2, 1.5, 1.0]))
        image.header.set_xyzt_units("mm")
        image.header.set_slope_inter(1.0, 0.0)
        nibabel.save(image, sys.argv[2])
    elif mode == "imagej":
        import tifffile

        data = (np.arange(6 * 2 * 32 * 40) % 4000).astype(np.uint16).reshape(6, 2, 32, 40)
        tifffile.imwrite(sys.argv[2], data, imagej=True, resolution=(1 / 0.2, 1 / 0.2),
                         metadata={"spacing": 1.0, "unit": "um", "axes": "ZCYX"})
    elif mode in ("ome", "ome-nm"):
        import tifffile

        data = (np.arange(5 * 24 * 30) % 3000).astype(np.uint16).reshape(5, 24, 30)
        if mode == "ome":
            metadata = {"axes": "ZYX", "PhysicalSizeX": 0.325, "PhysicalSizeY": 0.325,
                        "PhysicalSizeZ": 2.5}
        else:
            metadata = {"axes": "ZYX", "PhysicalSizeX": 40.0, "PhysicalSizeXUnit": "nm",
                        "PhysicalSizeY": 40.0, "PhysicalSizeYUnit": "nm",
                        "PhysicalSizeZ": 0.12, "PhysicalSizeZUnit": "\u00b5m"}
        tifffile.imwrite(sys.argv[2], data, ome=True, metadata=metadata)
    elif mode == "compare":
        expected = np.asarray(nibabel.load(sys.argv[2]).get_fdata()).transpose(2, 1, 0)
        got = np.load(sys.argv[3])
        if got.shape != expected.shape:
            raise SystemExit("shape %s, expected %s" % (got.shape, expected.shape))
        if not np.array_equal(got.astype(np.float64), expected):
            bad = np.argwhere(got != expected)
            raise SystemExit("%d voxels differ, first at %s: %r, expected %r" % (
                len(bad), bad[0], got[tuple(bad[0])], expected[tuple(bad[0])]))
        print("equal", got.dtype)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
