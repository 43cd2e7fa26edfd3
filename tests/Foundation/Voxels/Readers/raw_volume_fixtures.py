#!/usr/bin/python3
"""Fixtures for the NRRD and MRC reader tests, with numpy references.

    raw_volume_fixtures.py nrrd <folder>   NRRD files (hand-written headers and
                                           files made by teem's unu) + references
    raw_volume_fixtures.py mrc <folder>    MRC files written by mrcfile + references
    raw_volume_fixtures.py itk <folder> <data folder>
                                           references for the detached .nhdr
                                           examples of insighttoolkit5-examples

Each case leaves <name>.expected: the voxels as the engine must deliver them
(unsigned types, little-endian, signed samples offset by half the range) in
the order frame, z, y, x, channel; and one line of cases.txt, tab-separated:
name, file to open, time-series hint, size x y z, channels, frames, data type
(0 uint8, 1 uint16, 2 uint32, 4 float), voxel size x y z, unit in hex ("-"
when empty).
"""
import gzip
import os
import subprocess
import sys

import numpy as np

UNU = "/usr/bin/teem-unu"


def pattern(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)


def engine_view(values):
    """Signed samples offset into the unsigned type, as the readers deliver them."""
    if values.dtype.kind == "i":
        unsigned = np.dtype("u%d" % values.dtype.itemsize)
        values = (values.astype(np.int64) - np.iinfo(values.dtype).min).astype(unsigned)
    return values.astype(values.dtype.newbyteorder("<"))


def type_code(dtype):
    if dtype.kind == "f":
        return 4
    return {1: 0, 2: 1, 4: 2}[dtype.itemsize]


class Cases:
    def __init__(self, folder):
        self.folder = folder
        self.lines = []

    def add(self, name, path, hint, size, channels, frames, dtype, voxel, unit, expected):
        with open(os.path.join(self.folder, name + ".expected"), "wb") as f:
            f.write(np.ascontiguousarray(expected).tobytes())
        fields = [name, path, "1" if hint else "0", "%d %d %d" % tuple(size), str(channels),
                  str(frames), str(type_code(expected.dtype)),
                  "%r %r %r" % tuple(float(v) for v in voxel),
                  unit.encode("latin-1").hex() if unit else "-"]
        self.lines.append("\t".join(fields))

    def write(self):
        with open(os.path.join(self.folder, "cases.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


# --- NRRD ------------------------------------------------------------------

def roles_view(data, sizes, roles):
    """data: numpy array in NRRD order (shape reversed(sizes)); roles: NRRD axis
    of each role X, Y, Z, C, T (None for none). Gives (T, Z, Y, X, C)."""
    n = len(sizes)
    order = []
    used = set()
    for role in ("T", "Z", "Y", "X", "C"):
        axis = roles.get(role)
        if axis is None:
            continue
        order.append(n - 1 - axis)
        used.add(axis)
    for axis in range(n):
        assert axis in used or sizes[axis] == 1, "axis without role"
    # Axes of size 1 without a role drop out.
    squeeze = tuple(n - 1 - a for a in range(n) if a not in used)
    view = np.transpose(data, order + list(squeeze))
    view = view.reshape(view.shape[:len(order)])
    shape = []
    it = iter(view.shape)
    for role in ("T", "Z", "Y", "X", "C"):
        shape.append(next(it) if roles.get(role) is not None else 1)
    return view.reshape(shape)


def nrrd_header(fields):
    return "NRRD0004\n# written by the reader tests\n" + "".join(
        "%s: %s\n" % (k, v) for k, v in fields)


def hand_nrrd(cases, name, sizes, dtype, roles, extra=(), endian="little", hint=False,
              encoding="raw", detached=None, lineskip_lines=0, byteskip=0, junk=b"",
              voxel=(1, 1, 1), unit="", kinds=None, seed=1, values=None):
    folder = cases.folder
    data = values if values is not None else pattern(tuple(reversed(sizes)), dtype, seed)
    stored = data.astype(data.dtype.newbyteorder("<" if endian == "little" else ">"))
    payload = stored.tobytes()
    fields = [("type", {np.dtype("u1"): "uchar", np.dtype("i1"): "signed char",
                        np.dtype("u2"): "unsigned short", np.dtype("i2"): "short",
                        np.dtype("u4"): "uint", np.dtype("i4"): "int"}[np.dtype(dtype)]),
              ("dimension", str(len(sizes))),
              ("sizes", " ".join(str(s) for s in sizes))]
    if kinds:
        fields.append(("kinds", " ".join(kinds)))
    fields += list(extra)
    fields.append(("encoding", encoding))
    if endian is not None:
        fields.append(("endian", endian))
    body = b"".join(b"skipped line %d\n" % i for i in range(lineskip_lines)) + junk
    if encoding in ("gzip", "gz"):
        body += gzip.compress(b"\0" * max(byteskip, 0) + payload)
    else:
        body += payload
    if lineskip_lines:
        fields.append(("lineskip", str(lineskip_lines)))
    if byteskip:
        fields.append(("byteskip", str(byteskip)))
    if detached:
        fields.append(("data file", detached))
        target = os.path.join(folder, detached)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(body)
        path = os.path.join(folder, name + ".nhdr")
        with open(path, "w") as f:
            f.write(nrrd_header(fields))
    else:
        path = os.path.join(folder, name + ".nrrd")
        with open(path, "wb") as f:
            f.write(nrrd_header(fields).encode() + b"\n" + body)
    expected = engine_view(roles_view(data, sizes, roles))
    frames, depth, height, width, channels = expected.shape
    cases.add(name, path, hint, (width, height, depth), channels, frames, expected.dtype,
              voxel, unit, expected)


def unu_nrrd(cases, name, sizes, dtype, unu_type, encoding, endian, detached, seed, units=False):
    folder = cases.folder
    data = pattern(tuple(reversed(sizes)), dtype, seed)
    raw = os.path.join(folder, name + ".input")
    data.astype(data.dtype.newbyteorder("<")).tofile(raw)
    made = os.path.join(folder, name + ".made.nrrd")
    # Voxel size as spacings, or as space directions with space units.
    geometry = (["-spc", "3D-right-handed", "-dirs", "(0.25,0,0) (0,0.25,0) (0,0,1.5)",
                 "-spu", "mm", "mm", "mm"] if units else ["-sp", "0.25", "0.25", "1.5"])
    subprocess.run([UNU, "make", "-i", raw, "-t", unu_type, "-s"] + [str(s) for s in sizes] +
                   ["-en", "little", "-e", "raw"] + geometry +
                   ["-k", "space", "space", "space", "-o", made], check=True, capture_output=True)
    out = os.path.join(folder, name + (".nhdr" if detached else ".nrrd"))
    subprocess.run([UNU, "save", "-i", made, "-f", "nrrd", "-e", encoding, "-en", endian,
                    "-o", out], check=True, capture_output=True)
    os.remove(made)
    os.remove(raw)
    expected = engine_view(roles_view(data, sizes, {"X": 0, "Y": 1, "Z": 2}))
    cases.add(name, out, False, sizes, 1, 1, expected.dtype, (0.25, 0.25, 1.5),
              "mm" if units else "", expected)


def make_nrrd(folder):
    cases = Cases(folder)
    u16, i16 = np.uint16, np.int16
    xyz = {"X": 0, "Y": 1, "Z": 2}
    hand_nrrd(cases, "little_ushort", [13, 11, 7], u16, xyz)
    hand_nrrd(cases, "missing_endian_swaps", [13, 11, 7], u16, xyz, endian=None)
    hand_nrrd(cases, "big_endian_int", [5, 4, 3], np.int32, xyz, endian="big")
    hand_nrrd(cases, "signed_char", [9, 5, 2], np.int8, xyz)
    short = pattern((3, 11, 13), i16, 3)
    short.flat[0], short.flat[1], short.flat[2], short.flat[3] = -1, -32768, 0, 32767
    hand_nrrd(cases, "short_offsets", [13, 11, 3], i16, xyz, values=short)
    hand_nrrd(cases, "rgb_color_interleaved", [3, 13, 11, 5], np.uint8,
              {"C": 0, "X": 1, "Y": 2, "Z": 3}, kinds=["RGB-color", "domain", "domain", "domain"])
    hand_nrrd(cases, "list_axis_per_channel", [13, 11, 5, 3], u16,
              {"X": 0, "Y": 1, "Z": 2, "C": 3}, kinds=["domain", "domain", "domain", "list"])
    hand_nrrd(cases, "list_list_larger_is_time", [9, 7, 4, 2, 30], np.uint8,
              {"X": 0, "Y": 1, "Z": 2, "C": 3, "T": 4},
              kinds=["domain", "domain", "domain", "list", "list"])
    hand_nrrd(cases, "four_axes_channels", [9, 7, 4, 4], u16, {"X": 0, "Y": 1, "Z": 2, "C": 3})
    hand_nrrd(cases, "four_axes_time_series", [9, 7, 4, 4], u16,
              {"X": 0, "Y": 1, "Z": 2, "T": 3}, hint=True)
    hand_nrrd(cases, "five_axes_3_20", [9, 7, 4, 3, 20], np.uint8,
              {"X": 0, "Y": 1, "Z": 2, "C": 3, "T": 4})
    hand_nrrd(cases, "five_axes_3_20_hint", [9, 7, 4, 3, 20], np.uint8,
              {"X": 0, "Y": 1, "Z": 2, "C": 3, "T": 4}, hint=True)
    hand_nrrd(cases, "five_axes_tie_time_fourth", [9, 7, 4, 3, 3], u16,
              {"X": 0, "Y": 1, "Z": 2, "T": 3, "C": 4})
    hand_nrrd(cases, "time_first_plane_buffered", [4, 9, 7, 5], u16,
              {"T": 0, "X": 1, "Y": 2, "Z": 3}, kinds=["time", "domain", "domain", "domain"])
    hand_nrrd(cases, "time_between_voxelwise", [5, 3, 4, 6], u16,
              {"X": 0, "T": 1, "Y": 2, "Z": 3}, kinds=["domain", "time", "domain", "domain"])
    hand_nrrd(cases, "spacings", [9, 7, 4], np.uint8, xyz,
              extra=[("spacings", "0.5 0.5 2")], voxel=(0.5, 0.5, 2))
    hand_nrrd(cases, "space_directions", [9, 7, 4], np.uint8, xyz,
              extra=[("space dimension", "3"),
                     ("space directions", "(0.5,0,0) (0,0.3,0.4) (0,0,2)")], voxel=(0.5, 0.5, 2))
    hand_nrrd(cases, "rgb_spacings_nan", [3, 9, 7, 4], np.uint8,
              {"C": 0, "X": 1, "Y": 2, "Z": 3}, kinds=["RGB-color", "space", "space", "space"],
              extra=[("spacings", "NaN 0.5 0.5 2")], voxel=(0.5, 0.5, 2))
    hand_nrrd(cases, "space_units", [9, 7, 4], np.uint8, xyz,
              extra=[("space units", '"mm" "mm" "mm"')], unit="mm")
    hand_nrrd(cases, "sample_units_win", [9, 7, 4], np.uint8, xyz,
              extra=[("space units", '"mm" "mm" "mm"'), ("sample units", "HU")], unit="HU")
    hand_nrrd(cases, "byte_skip_minus_one", [13, 11, 3], u16, xyz, byteskip=-1,
              junk=b"junk before the data\x00\x01\x02")
    hand_nrrd(cases, "byte_skip_and_line_skip", [13, 11, 3], u16, xyz, byteskip=5,
              lineskip_lines=2, junk=b"12345")
    hand_nrrd(cases, "detached_raw", [13, 11, 7], u16, xyz, detached="data/volume.raw")
    hand_nrrd(cases, "detached_gzip_byteskip", [13, 11, 7], i16, xyz, encoding="gz",
              detached="volume.raw.gz", byteskip=7, endian="big")
    hand_nrrd(cases, "attached_gzip_list", [13, 11, 5, 2], u16,
              {"X": 0, "Y": 1, "Z": 2, "C": 3}, encoding="gzip",
              kinds=["domain", "domain", "domain", "list"])
    for name, encoding, endian, detached in (("unu_raw_little", "raw", "little", False),
                                             ("unu_raw_big", "raw", "big", False),
                                             ("unu_gzip_little", "gzip", "little", False),
                                             ("unu_gzip_big_detached", "gzip", "big", True),
                                             ("unu_raw_big_detached", "raw", "big", True)):
        unu_nrrd(cases, name, [17, 9, 6], np.int16, "short", encoding, endian, detached,
                 sum(name.encode()))
    unu_nrrd(cases, "unu_gzip_uchar", [31, 9, 6], np.uint8, "uchar", "gzip", "little", False, 9)
    unu_nrrd(cases, "unu_gzip_units", [40, 30, 12], np.uint16, "ushort", "gzip", "big", False, 11,
             units=True)
    cases.write()


def make_itk(folder, data):
    cases = Cases(folder)
    for entry in sorted(os.listdir(data)):
        if not entry.endswith(".nhdr"):
            continue
        header = os.path.join(data, entry)
        fields = {}
        for line in open(header):
            if ":" in line and not line.startswith("#"):
                key, value = line.split(":", 1)
                fields[key.strip()] = value.strip()
        raw = os.path.join(data, fields["data file"])
        sizes = [int(s) for s in fields["sizes"].split()]
        values = np.fromfile(raw, dtype=np.uint8).reshape(tuple(reversed(sizes)))
        expected = engine_view(roles_view(values, sizes, {"X": 0, "Y": 1}))
        cases.add(entry, header, False, (sizes[0], sizes[1], 1), 1, 1, expected.dtype,
                  (1, 1, 1), "", expected)
    cases.write()


# --- MRC -------------------------------------------------------------------

def make_mrc(folder):
    import mrcfile

    cases = Cases(folder)

    def write(name, data, big=False, nsymbt=0):
        path = os.path.join(folder, name + ".mrc")
        with mrcfile.new(path, overwrite=True) as mrc:
            if nsymbt:
                mrc.set_extended_header(np.zeros(nsymbt, dtype="V1"))
                mrc.header.exttyp = b"MRCO"
            mrc.set_data(data)
        if big:
            # mrcfile writes the machine's order; the same file byte-swapped,
            # with the big-endian machine stamp.
            with mrcfile.open(path, mode="r") as mrc:
                header = mrc.header.copy()
                extended = bytes(mrc.extended_header.tobytes())
            swapped = header.byteswap().view(header.dtype.newbyteorder())
            swapped["machst"] = np.frombuffer(b"\x11\x11\x00\x00", dtype="u1")
            with open(path, "wb") as f:
                f.write(swapped.tobytes())
                f.write(extended)
                f.write(data.astype(data.dtype.newbyteorder(">")).tobytes())
        assert mrcfile.validate(path, print_file=open(os.devnull, "w")), path
        with mrcfile.open(path, mode="r", permissive=False) as mrc:
            assert np.array_equal(np.asarray(mrc.data), data), path
            voxel = mrc.voxel_size
        # Cell lengths of 0 (mrcfile's default) leave the voxel size alone.
        if voxel.x == 0 and voxel.y == 0 and voxel.z == 0:
            return path, (1, 1, 1), ""
        return path, (voxel.x / 10, voxel.y / 10, voxel.z / 10), "nm"

    rng = np.random.default_rng(5)
    for mode, dtype in ((0, np.int8), (1, np.int16), (2, np.float32), (6, np.uint16)):
        for big in (False, True):
            if dtype == np.float32:
                data = rng.standard_normal((6, 11, 13)).astype(np.float32) * 1000
            else:
                info = np.iinfo(dtype)
                data = rng.integers(info.min, info.max, size=(6, 11, 13), endpoint=True).astype(dtype)
            name = "mode%d_%s" % (mode, "big" if big else "little")
            path, voxel, unit = write(name, data, big=big)
            expected = engine_view(data).reshape((1, 6, 11, 13, 1))
            cases.add(name, path, False, (13, 11, 6), 1, 1, expected.dtype, voxel, unit,
                      expected)

    # Extended header of 1024 bytes.
    data = rng.integers(0, 65535, size=(4, 5, 7), endpoint=True).astype(np.uint16)
    path, voxel, unit = write("nsymbt_1024", data, nsymbt=1024)
    assert os.path.getsize(path) == 2048 + data.nbytes
    cases.add("nsymbt_1024", path, False, (7, 5, 4), 1, 1, np.dtype("<u2"), voxel, unit,
              data.reshape((1, 4, 5, 7, 1)))

    # Volume stack: ISPG 401, NZ 60, MZ 20 -> depth 20, 3 frames.
    data = rng.integers(-32768, 32767, size=(60, 6, 5), endpoint=True).astype(np.int16)
    path = os.path.join(folder, "stack.mrc")
    with mrcfile.new(path, overwrite=True) as mrc:
        # Four-dimensional data make a volume stack: ISPG 401, MZ 20, NZ 60.
        mrc.set_data(data.reshape((3, 20, 6, 5)))
        mrc.header.cella = (0, 0, 0)
    assert mrcfile.validate(path, print_file=open(os.devnull, "w"))
    with mrcfile.open(path) as mrc:
        assert (int(mrc.header.ispg), int(mrc.header.nz), int(mrc.header.mz)) == (401, 60, 20)
        assert np.array_equal(np.asarray(mrc.data).reshape(data.shape), data)
    expected = engine_view(data).reshape((3, 20, 6, 5, 1))
    cases.add("stack", path, False, (5, 6, 20), 1, 3, expected.dtype, (1, 1, 1), "", expected)

    # RGB (mode 16): mrcfile has no dtype for it, so its header for the same
    # size is taken and the mode and data replaced.
    rgb = rng.integers(0, 255, size=(3, 6, 5, 3), endpoint=True).astype(np.uint8)
    path = os.path.join(folder, "rgb.mrc")
    with mrcfile.new(path, overwrite=True) as mrc:
        mrc.set_data(np.zeros((3, 6, 5), dtype=np.int8))
        mrc.header.cella = (0, 0, 0)
        header = mrc.header.copy()
    header["mode"] = 16
    with open(path, "wb") as f:
        f.write(header.tobytes())
        f.write(rgb.tobytes())
    cases.add("rgb", path, False, (5, 6, 3), 3, 1, np.dtype("u1"), (1, 1, 1), "",
              rgb.reshape((1, 3, 6, 5, 3)))

    # Cell lengths: 500 A over MX 100 -> 0.5 nm; 5e7 A over MX 10 -> 500 micrometres.
    for name, cell, samples, voxel, unit in (
            ("cell_nm", 500.0, 100, (0.5, 0.5, 0.5), "nm"),
            ("cell_micrometre", 5e7, 10, (500, 500, 500), "\xb5m")):
        data = rng.integers(0, 255, size=(2, 3, 4), endpoint=True).astype(np.uint16)
        path = os.path.join(folder, name + ".mrc")
        with mrcfile.new(path, overwrite=True) as mrc:
            mrc.set_data(data)
            mrc.header.mx = mrc.header.my = mrc.header.mz = samples
            mrc.header.cella = (cell, cell, cell)
        assert mrcfile.validate(path, print_file=open(os.devnull, "w"))
        cases.add(name, path, False, (4, 3, 2), 1, 1, np.dtype("<u2"), voxel, unit,
                  data.reshape((1, 2, 3, 4, 1)))

    # Files to refuse: mode 12 (half float) and a plain valid file to damage.
    path = os.path.join(folder, "mode12.mrc")
    with mrcfile.new(path, overwrite=True) as mrc:
        mrc.set_data(rng.standard_normal((2, 3, 4)).astype(np.float16))
    path = os.path.join(folder, "plain.mrc")
    with mrcfile.new(path, overwrite=True) as mrc:
        mrc.set_data(rng.integers(0, 255, size=(4, 5, 6)).astype(np.int16))
    cases.write()


if __name__ == "__main__":
    if sys.argv[1] == "nrrd":
        make_nrrd(sys.argv[2])
    elif sys.argv[1] == "mrc":
        make_mrc(sys.argv[2])
    elif sys.argv[1] == "itk":
        make_itk(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])
