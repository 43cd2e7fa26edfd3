#!/usr/bin/python3
"""Reference planes for the medical reader tests, computed with independent
libraries (pydicom and nibabel with numpy), and NIfTI fixtures written by
nibabel.

  reference_planes.py dicom <file> <out>     planes of a DICOM file
  reference_planes.py nifti <file> <out>     planes of a NIfTI file
  reference_planes.py make-nifti <kind> <path>

The planes file starts with one text line "width height planes channels
bytes-per-sample\n", followed by every plane (frame by frame for NIfTI, z
fastest within a frame), rows top to bottom, unpadded, little endian: the
values the engine's readers must deliver.
"""
import sys

import numpy as np

TWELVE_BIT_FACTOR = np.float32(16.003662109375)


def write_planes(out, planes, channels):
    """planes: array (n, height, width[, channels]) of an unsigned or float dtype."""
    planes = np.ascontiguousarray(planes)
    n, height, width = planes.shape[:3]
    with open(out, "wb") as f:
        f.write(b"%d %d %d %d %d\n" % (width, height, n, channels, planes.dtype.itemsize))
        f.write(planes.astype(planes.dtype.newbyteorder("<")).tobytes())


def dicom_planes(path, out):
    import pydicom

    ds = pydicom.dcmread(path)
    arr = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    samples = int(ds.SamplesPerPixel)
    if frames == 1:
        arr = arr[np.newaxis, ...]
    allocated = int(ds.BitsAllocated)
    stored = int(ds.BitsStored)
    unsigned = {8: np.uint8, 16: np.uint16, 32: np.uint32}[allocated]
    signed = {8: np.int8, 16: np.int16, 32: np.int32}[allocated]
    if int(ds.PixelRepresentation) == 1:
        values = arr.astype(signed).astype(np.int64)
        minimum = min(int(values.min()), 0)
        arr = (values - minimum).astype(unsigned)
    else:
        arr = arr.astype(unsigned)
    if stored == 12 and allocated == 16:
        arr = (arr.astype(np.float32) * TWELVE_BIT_FACTOR).astype(np.uint32).astype(np.uint16)
    write_planes(out, arr, samples)


def nifti_planes(path, out):
    import nibabel as nib

    img = nib.load(path)
    raw = np.asanyarray(img.dataobj.get_unscaled())
    header = img.header
    code = int(header["datatype"])
    # nibabel moves the stored scl_slope and scl_inter to the data object
    # (a missing or zero slope reads as 1, which scales nothing either).
    slope = float(img.dataobj.slope)
    inter = float(img.dataobj.inter)
    scaled = slope != 0.0 and (slope != 1.0 or inter != 0.0)
    while raw.ndim < 4:
        raw = raw[..., np.newaxis]
    # Dimensions beyond the fourth are not looked at: the first block of them.
    while raw.ndim > 4:
        raw = raw[..., 0]
    nx, ny, nz, nt = raw.shape[:4]
    if code in (128, 2304):  # RGB24, RGBA32: stored bytes, no scaling
        channels = 3 if code == 128 else 4
        names = "RGBA"[:channels]
        cube = np.stack([raw[name] for name in names], axis=-1).astype(np.uint8)
        planes = cube[:, :, :, :, :].transpose(3, 2, 1, 0, 4).reshape(nt * nz, ny, nx, channels)
        write_planes(out, planes, channels)
        return
    if code in (16, 64):  # float32, float64: single-precision floats
        values = raw.astype(np.float64) * slope + inter if scaled else raw.astype(np.float64)
        planes = values.astype(np.float32)
        planes = planes[:, :, :, :].transpose(3, 2, 1, 0).reshape(nt * nz, ny, nx)
        write_planes(out, planes, 1)
        return
    bits = {2: 8, 256: 8, 4: 16, 512: 16, 8: 32, 768: 32}[code]
    target = {8: np.uint8, 16: np.uint16, 32: np.uint32}[bits]
    # int8 and int16 are raised by half their range, keeping their order;
    # a scaled value the raised type cannot hold takes its nearest end.
    offset = {256: 128, 4: 32768}.get(code, 0)
    if scaled:
        values = raw.astype(np.float64) * slope + inter
        values = np.trunc(values).astype(np.int64)
        if bits != 32:
            values = values.astype(np.int32)
    else:
        values = raw.astype(np.int64)
    if offset:
        planes = np.clip(values.astype(np.int64) + offset, 0, 2 ** bits - 1).astype(target)
    else:
        planes = values.astype(target)
    planes = planes[:, :, :, :].transpose(3, 2, 1, 0).reshape(nt * nz, ny, nx)
    write_planes(out, planes, 1)


def make_nifti(kind, path):
    import nibabel as nib

    rng = np.random.default_rng(7)
    scaling = None
    affine = np.diag([0.5, 0.75, 2.0, 1.0])
    if kind.startswith("cal:"):
        # "cal:<dtype>:<cal_min>:<cal_max>[:<slope>:<inter>]": a small volume
        # with the header's display range set ("none" leaves it unset).
        fields = kind.split(":")[1:]
        # A dtype ending in "be" ("int16be") gives a big-endian file.
        if fields[0].endswith("be"):
            dtype = np.dtype(fields[0][:-2]).newbyteorder(">")
        else:
            dtype = np.dtype(fields[0])
        if dtype.kind == "f":
            data = rng.random((6, 5, 4)).astype(dtype)
        else:
            data = rng.integers(0, 100, size=(6, 5, 4)).astype(dtype)
        header = nib.Nifti1Header(endianness=dtype.byteorder if dtype.byteorder in "<>" else None)
        header.set_data_dtype(dtype.newbyteorder("="))
        img = nib.Nifti1Image(data, affine, header)
        if fields[1] != "none":
            img.header["cal_min"] = float(fields[1])
            img.header["cal_max"] = float(fields[2])
        if len(fields) > 3:
            scaling = (float(fields[3]), float(fields[4]))
    elif kind == "scaled-uint8":
        data = rng.integers(0, 256, size=(5, 4, 3), dtype=np.uint8)
        img = nib.Nifti1Image(data, affine)
        img.header.set_xyzt_units("mm")
        scaling = (2.0, 1.0)
    elif kind == "int16-negative":
        data = rng.integers(-300, 300, size=(6, 5, 4), dtype=np.int16)
        data[0, 0, 0] = -1
        img = nib.Nifti1Image(data, affine)
        img.header.set_xyzt_units("micron")
    elif kind == "rgb24":
        data = np.zeros((4, 3, 2), dtype=[("R", "u1"), ("G", "u1"), ("B", "u1")])
        for name in "RGB":
            data[name] = rng.integers(0, 256, size=data.shape, dtype=np.uint8)
        img = nib.Nifti1Image(data, affine)
    elif kind == "rgba32":
        data = np.zeros((3, 4, 2), dtype=[("R", "u1"), ("G", "u1"), ("B", "u1"), ("A", "u1")])
        for name in "RGBA":
            data[name] = rng.integers(0, 256, size=data.shape, dtype=np.uint8)
        img = nib.Nifti1Image(data, affine)
    elif kind == "float32":
        data = rng.random((4, 4, 2), dtype=np.float32)
        img = nib.Nifti1Image(data, affine)
    elif kind == "float64-scaled":
        data = rng.random((3, 4, 2, 2)) * 100.0 - 20.0
        img = nib.Nifti1Image(data, affine)
        img.header.set_xyzt_units("mm")
        scaling = (0.5, -3.0)
    elif kind == "complex64":
        data = (rng.random((4, 4, 2)) + 1j * rng.random((4, 4, 2))).astype(np.complex64)
        img = nib.Nifti1Image(data, affine)
    elif kind.startswith("frame:"):
        # The scanner's frame in the sform, the qform, both (they differ:
        # the sform wins) or neither.
        which = kind.split(":")[1]
        data = rng.integers(0, 100, size=(4, 3, 2)).astype(np.uint8)
        sform = np.array([[-0.8, 0, 0, 120.0], [0, -0.8, 0, 95.5], [0, 0, 2.5, -40.0], [0, 0, 0, 1]])
        qform = np.array([[0.5, 0, 0, -3.0], [0, 0.75, 0, 4.0], [0, 0, 2.0, 5.0], [0, 0, 0, 1]])
        img = nib.Nifti1Image(data, None)
        img.set_sform(sform, code=1 if which in ("sform", "both") else 0)
        img.set_qform(qform, code=1 if which in ("qform", "both") else 0)
    elif kind == "five-d":
        data = rng.integers(0, 60000, size=(4, 3, 2, 3, 2), dtype=np.uint16)
        img = nib.Nifti1Image(data, affine)
        img.header.set_xyzt_units("meter")
    elif kind == "uint32-scaled":
        data = rng.integers(0, 2**31, size=(3, 2, 2), dtype=np.uint32)
        img = nib.Nifti1Image(data, affine)
        scaling = (3.0, -7.0)
    elif kind == "int8-pair":
        data = rng.integers(-128, 128, size=(4, 4, 3), dtype=np.int8)
        img = nib.Nifti1Image(data, affine)
    elif kind == "float128":
        # nibabel does not write 128-bit floats: a float64 file is turned
        # into one by its header fields and doubled data.
        data = np.arange(8, dtype=np.float64).reshape(2, 2, 2)
        img = nib.Nifti1Image(data, affine)
        img.header.set_slope_inter(1.0, 0.0)
        nib.save(img, path)
        raw = bytearray(open(path, "rb").read())
        raw[70:72] = np.int16(1536).tobytes()
        raw[72:74] = np.int16(128).tobytes()
        open(path, "wb").write(bytes(raw) + bytes(64))
        return
    elif kind == "two-d":
        data = rng.integers(0, 256, size=(7, 5), dtype=np.uint8)
        img = nib.Nifti1Image(data, np.diag([0.5, 0.5, 99.0, 1.0]))
    else:
        raise SystemExit("unknown kind " + kind)
    img.header.set_slope_inter(1.0, 0.0)
    if kind == "int8-pair":
        # A header and image pair (.hdr/.img) instead of one .nii file.
        img = nib.Nifti1Pair(img.dataobj, img.affine, img.header)
    nib.save(img, path)
    if scaling is not None:
        # nibabel chooses its own scaling when it saves an array: the stored
        # values are kept and the header's slope and intercept set after.
        raw = bytearray(open(path, "rb").read())
        raw[112:120] = np.array(scaling, dtype=img.header.endianness + "f4").tobytes()
        open(path, "wb").write(bytes(raw))


def main():
    command = sys.argv[1]
    if command == "dicom":
        dicom_planes(sys.argv[2], sys.argv[3])
    elif command == "nifti":
        nifti_planes(sys.argv[2], sys.argv[3])
    elif command == "make-nifti":
        make_nifti(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
