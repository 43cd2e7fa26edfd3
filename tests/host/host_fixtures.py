"""Fixtures and checks for the host tests, written with other programs'
libraries (tifffile, nibabel, pydicom's sample files) so the host is tested
against files it did not write.

  host_fixtures.py stack <path> <x> <y> <z>         16-bit multi-page TIFF
  host_fixtures.py slices <folder> <x> <y> <count>  one 8-bit TIFF per plane, slice1.tif ...
  host_fixtures.py nifti <path> <x> <y> <z>         16-bit NIfTI-1, gzip-compressed
  host_fixtures.py dicom <folder>                   pydicom's CT_small.dcm
  host_fixtures.py dicom-series <folder> <z>:<shift>...
                                                    CT_small.dcm as slices 1.dcm ... at position
                                                    z, stored values shifted by shift; writes
                                                    expected.txt: "z x y stored modality-value"
  host_fixtures.py dicom-sample <folder> <name>     one of pydicom's test files
  host_fixtures.py nifti-type <path> <dtype>        a NIfTI-1 of a numpy dtype (float32, int64 ...)
  host_fixtures.py nifti-dim0 <path>                a 16-bit NIfTI-1 whose dim[0] is 0
  host_fixtures.py nifti-signed <path>              int32 NIfTI-1 holding negative values
  host_fixtures.py tiff-signed <path>               int32 multi-page TIFF holding negative values
  host_fixtures.py tiff-bad-strip <path>            3-page deflate TIFF, page 1's strip damaged
  host_fixtures.py mixed <folder> <ext> <kind>      slice1..3.<ext>, slice2 of another size
                                                    (kind "size") or sample type ("type")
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
    elif command == "dicom-series":
        import pydicom
        import pydicom.data
        folder = argv[2]
        os.makedirs(folder, exist_ok=True)
        source = pydicom.data.get_testdata_file("CT_small.dcm")
        points = [(0, 0), (10, 20), (64, 64), (127, 127)]
        with open(os.path.join(folder, "expected.txt"), "w") as expected:
            for i, spec in enumerate(argv[3:]):
                z, shift = (float(v) for v in spec.split(":"))
                ds = pydicom.dcmread(source)
                stored = ds.pixel_array.astype(np.int32) + int(shift)
                ds.PixelData = stored.astype(np.int16).tobytes()
                position = list(ds.ImagePositionPatient)
                position[2] = z
                ds.ImagePositionPatient = position
                ds.InstanceNumber = i + 1
                ds.save_as(os.path.join(folder, "%d.dcm" % (i + 1)))
                check = pydicom.dcmread(os.path.join(folder, "%d.dcm" % (i + 1)))
                values = check.pixel_array.astype(np.float64) * float(check.RescaleSlope) + \
                    float(check.RescaleIntercept)
                for x, y in points:
                    expected.write("%d %d %d %d %g\n" % (i, x, y, int(check.pixel_array[y, x]),
                                                          values[y, x]))
    elif command == "dicom-sample":
        import pydicom.data
        os.makedirs(argv[2], exist_ok=True)
        shutil.copy(pydicom.data.get_testdata_file(argv[3]), argv[2])
    elif command == "nifti-type":
        import nibabel
        data = np.arange(4 * 5 * 6).reshape(4, 5, 6).astype(np.dtype(argv[3]))
        nibabel.save(nibabel.Nifti1Image(data, np.eye(4), dtype=data.dtype), argv[2])
    elif command == "nifti-dim0":
        import nibabel
        nibabel.save(nibabel.Nifti1Image(np.ones((4, 5, 6), np.int16), np.eye(4)), argv[2])
        with open(argv[2], "r+b") as f:
            f.seek(40)  # dim[0], an int16 of the NIfTI-1 header
            f.write((0).to_bytes(2, "little"))
    elif command == "nifti-signed":
        import nibabel
        data = (np.arange(4 * 5 * 6).reshape(4, 5, 6) - 1000).astype(np.int32)
        nibabel.save(nibabel.Nifti1Image(data, np.eye(4)), argv[2])
    elif command == "tiff-signed":
        import tifffile
        data = volume(16, 16, 4).astype(np.int32) - 1024
        tifffile.imwrite(argv[2], data, photometric="minisblack")
    elif command == "tiff-bad-strip":
        import tifffile
        tifffile.imwrite(argv[2], volume(64, 64, 3), photometric="minisblack",
                         compression="zlib")
        with tifffile.TiffFile(argv[2]) as tif:
            offset = tif.pages[1].dataoffsets[0]
        with open(argv[2], "r+b") as f:
            f.seek(offset)
            f.write(b"\xff" * 40)  # no valid deflate stream starts so
    elif command == "mixed":
        folder, extension, kind = argv[2], argv[3], argv[4]
        os.makedirs(folder, exist_ok=True)
        for z in range(3):
            size, dtype = (16, 16), np.uint8
            if z == 1 and kind == "size":
                size = (16, 20)
            if z == 1 and kind == "type":
                dtype = np.uint16
            plane = np.full(size, z + 1, dtype=dtype)
            path = os.path.join(folder, "slice%d.%s" % (z + 1, extension))
            if extension == "png":
                from PIL import Image
                Image.fromarray(plane).save(path)
            else:
                import tifffile
                tifffile.imwrite(path, plane)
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
