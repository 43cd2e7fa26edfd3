#!/usr/bin/python3
"""Writes Imaris (.ims) and TCF (.tcf) files with h5py for the reader tests.

The layouts follow the published descriptions of the two containers (Imaris:
DataSet/ResolutionLevel r/TimePoint t/Channel c/Data with the description as
one-character string attributes in DataSetInfo; TCF: Data/3D and
Data/3DFL/CH<n> with one dataset per frame named %06d). Every dataset written
is also dumped as raw C-order bytes beside the file ("<file>.<name>.raw"), so
the test compares what the reader returns with what numpy wrote.

Usage: hdf5_fixtures.py imaris|tcf <output> '<json options>'
"""

import json
import sys

import h5py
import numpy as np


def text_attr(node, name, text):
    # One element per character, as the Imaris layout stores text.
    node.attrs[name] = np.array(list(str(text)), dtype="S1")


def volume(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind == "f":
        return (rng.random(shape) * 1000.0).astype(dtype)
    info = np.iinfo(dtype)
    high = min(int(info.max), 60000)
    low = max(int(info.min), -30000)
    return rng.integers(low, high, size=shape, endpoint=True).astype(dtype)


def dump(path, name, array):
    np.ascontiguousarray(array).tofile(f"{path}.{name}.raw")


def write_imaris(path, o):
    x, y, z = o.get("size", [40, 30, 12])
    levels = o.get("levels", 2)
    frames = o.get("frames", 1)
    channels = o.get("channels", 1)
    dtype = o.get("dtype", "u2")
    halve_z = o.get("halveZ", True)
    with h5py.File(path, "w") as f:
        info = f.create_group("DataSetInfo")
        image = info.create_group("Image")
        for key, value in (("X", x), ("Y", y), ("Z", z)):
            text_attr(image, key, value)
        ext_min = o.get("extMin", [0, 0, 0])
        ext_max = o.get("extMax", [x, y, z])
        for i in range(3):
            text_attr(image, f"ExtMin{i}", ext_min[i])
            text_attr(image, f"ExtMax{i}", ext_max[i])
        text_attr(image, "Unit", o.get("unit", "um"))
        if o.get("timeInfo", True):
            text_attr(info.create_group("TimeInfo"), "FileTimePoints", frames)
        names = o.get("names", [f"Dye {c}" for c in range(channels)])
        for c in range(channels):
            text_attr(info.create_group(f"Channel {c}"), "Name", names[c])
        data_set = f.create_group("DataSet")
        for r in range(levels):
            shape = (
                max(1, z >> r) if halve_z else z,
                max(1, y >> r),
                max(1, x >> r),
            )
            if r == 0 and "level0Shape" in o:
                shape = tuple(o["level0Shape"])
            level = data_set.create_group(f"ResolutionLevel {r}")
            # "heldFrames": fewer time-point groups than FileTimePoints declares.
            for t in range(o.get("heldFrames", frames)):
                point = level.create_group(f"TimePoint {t}")
                for c in range(channels):
                    group = point.create_group(f"Channel {c}")
                    data = volume(shape, dtype, seed=1000 * r + 10 * t + c)
                    if "volume" in o:
                        # A given z, y, x volume (.npy) instead of noise;
                        # level r takes every 2^r-th voxel.
                        step = 2 ** r
                        given = np.load(o["volume"])
                        data = given[:: step if halve_z else 1, ::step, ::step].astype(dtype)
                    chunks = tuple(min(s, 16) for s in shape)
                    group.create_dataset("Data", data=data, chunks=chunks, compression="gzip",
                                         compression_opts=2)
                    dump(path, f"r{r}t{t}c{c}", data)
                    hist = np.zeros(256, dtype=np.uint64)
                    top = o.get("histTop", 127)
                    hist[: top + 1] = 5 + c
                    group.create_dataset("Histogram", data=hist)
        scene = o.get("scene")
        if scene:
            content = f.create_group("Scene").create_group("Content")
            for k, points in enumerate(scene.get("points", [])):
                content.create_group(f"Points{k}").create_dataset(
                    "CoordsXYZR", data=np.array(points, dtype=np.float32).reshape(-1, 4))
            for k, filament in enumerate(scene.get("filaments", [])):
                graphs = content.create_group(f"Filaments{k}").create_group("Graphs")
                graphs.create_dataset("Vertices", data=np.array(
                    filament["vertices"], dtype=np.float32).reshape(-1, 5))
                graphs.create_dataset("Segments", data=np.array(
                    filament["segments"], dtype=np.int64).reshape(-1, 2))


def write_tcf(path, o):
    x, y, z = o.get("size", [128, 20, 6])
    frames = o.get("frames", 2)
    with h5py.File(path, "w") as f:
        data = f.create_group("Data")

        def fill(group, name, dtype, seed, scalar_type):
            for n in range(frames):
                array = volume((z, y, x), dtype, seed + n)
                d = group.create_dataset(f"{n:06d}", data=array)
                if scalar_type is not None:
                    d.attrs["ScalarType"] = np.int32(scalar_type)
                dump(path, f"{name}f{n}", array)

        def describe(group, res):
            group.attrs["SizeX"] = np.int32(x)
            group.attrs["SizeY"] = np.int32(y)
            group.attrs["SizeZ"] = np.int32(z)
            group.attrs["ResolutionX"] = np.float32(res[0])
            group.attrs["ResolutionY"] = np.float32(res[1])
            group.attrs["ResolutionZ"] = np.float32(res[2])
            group.attrs["DataCount"] = np.int32(frames)

        if o.get("ri", True):
            ri = data.create_group("3D")
            describe(ri, [0.1, 0.1, 0.2])
            fill(ri, "ri", o.get("riDtype", "u2"), 7, o.get("riScalarType"))
        if o.get("fl", False):
            fl = data.create_group("3DFL")
            describe(fl, [0.2, 0.2, 0.4])
            channels = o.get("channels", 3)
            fl.attrs["Channels"] = np.int32(channels)
            for i in range(channels):
                fill(fl.create_group(f"CH{i}"), f"fl{i}", o.get("flDtype", "u1"), 100 * (i + 1),
                     o.get("flScalarType"))


if __name__ == "__main__":
    kind, output = sys.argv[1], sys.argv[2]
    options = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
    {"imaris": write_imaris, "tcf": write_tcf}[kind](output, options)
