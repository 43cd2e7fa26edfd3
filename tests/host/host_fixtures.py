"""Fixtures and checks for the host tests, written with other programs'
libraries (tifffile, nibabel, pydicom's sample files) so the host is tested
against files it did not write.

  host_fixtures.py stack <path> <x> <y> <z>         16-bit multi-page TIFF
  host_fixtures.py slices <folder> <x> <y> <count>  one 8-bit TIFF per plane, slice1.tif ...
  host_fixtures.py nifti <path> <x> <y> <z>         16-bit NIfTI-1, gzip-compressed
  host_fixtures.py dicom <folder>                   pydicom's CT_small.dcm
  host_fixtures.py zarr <folder> <x> <y> <z>        two-channel 16-bit OME-Zarr, 3 levels (zarr-python)
  host_fixtures.py check-json <file> <key=value>... parses the info JSON, compares fields
"""
import json
import os
import shutil
import sys

import numpy as np


def value(x, y, z):
    return (x * 3 + y * 5 + z * 7) % 65536


def volume(nx, ny, nz):
    z, y, x = np.mgrid[0:nz, 0:ny, 0:nx]
    return value(x, y, z).astype(np.uint16)


def main(argv):
    command = argv[1]
    if command == "stack":
        import tifffile
        nx, ny, nz = map(int, argv[3:6])
        tifffile.imwrite(argv[2], volume(nx, ny, nz), photometric="minisblack")
    elif command == "slices":
        import tifffile
        folder = argv[2]
        nx, ny, count = map(int, argv[3:6])
        os.makedirs(folder, exist_ok=True)
        for z in range(count):
            # The plane number is the value, so the order of the planes shows.
            plane = np.full((ny, nx), z + 1, dtype=np.uint8)
            tifffile.imwrite(os.path.join(folder, "slice%d.tif" % (z + 1)), plane)
    elif command == "nifti":
        import nibabel
        nx, ny, nz = map(int, argv[3:6])
        data = np.transpose(volume(nx, ny, nz), (2, 1, 0)).astype(np.int16)
        image = nibabel.Nifti1Image(data, np.diag([0.5, 0.5, 2.0, 1.0]))
        image.header.set_xyzt_units("mm")
        nibabel.save(image, argv[2])
    elif command == "dicom":
        import pydicom.data
        os.makedirs(argv[2], exist_ok=True)
        shutil.copy(pydicom.data.get_testdata_file("CT_small.dcm"), argv[2])
    elif command == "zarr":
        import numcodecs
        import zarr
        nx, ny, nz = map(int, argv[3:6])
        data = np.stack([volume(nx, ny, nz), volume(nx, ny, nz) // 2])
        root = zarr.open_group(zarr.DirectoryStore(argv[2]), mode="w")
        datasets = []
        for level in range(3):
            root.create_dataset(str(level), data=data, chunks=(1, 8, 32, 32),
                                compressor=numcodecs.Blosc(cname="lz4", shuffle=1))
            f = 2 ** level
            datasets.append({"path": str(level), "coordinateTransformations": [
                {"type": "scale", "scale": [1.0, 2.0 * f, 0.5 * f, 0.5 * f]}]})
            data = data[:, ::2, ::2, ::2]
        axes = [{"name": "c", "type": "channel"}] + [
            {"name": n, "type": "space", "unit": "micrometer"} for n in "zyx"]
        root.attrs["multiscales"] = [{"version": "0.4", "axes": axes, "datasets": datasets}]
    elif command == "check-json":
        with open(argv[2], encoding="utf-8") as f:
            info = json.load(f)
        for pair in argv[3:]:
            key, expected = pair.split("=", 1)
            actual = info[key]
            if json.dumps(actual) != expected:
                print("%s: %s, expected %s" % (key, json.dumps(actual), expected))
                return 1
        vlg = info["volumeFile"]
        if info["fileSize"] != os.path.getsize(vlg):
            print("fileSize %d, the file has %d bytes" % (info["fileSize"], os.path.getsize(vlg)))
            return 1
        if not info["compressionRatio"] > 0:
            print("compressionRatio %r" % info["compressionRatio"])
            return 1
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
