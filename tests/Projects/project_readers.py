"""Fixtures and reference results of the readers over open projects.

make DIR
    Writes the source arrays the test converts, as raw little-endian files
    laid out (frame, z, y, x, channel): main.raw (uint8, 2 channels, 5
    frames), attached.raw (uint16, 1 channel, 3 frames), region.raw (uint16,
    3 channels, 1 frame). Noisy, textured values; no sample is 0.

combine DIR PARAMS FRAME STITCH OUT
    The combined grid sampled from those arrays with the rule the engine
    follows (world corner of each voxel, into each project's object space,
    strictly inside its box, nearest full-resolution voxel of its padded
    volume, larger value wins), in single precision with the engine's order
    of operations. PARAMS holds "name v1 v2 ..." lines written by the test.
    OUT gets uint16 (z, y, x, channel).

plane DIR
    Writes plane.tif with tifffile: one 300 x 200 uint16 plane (a 2-D image,
    which the engine stores as a quadtree), sample (x, y) = 100 + (x + 2 y) %
    1000.
"""
import sys

import numpy as np

MAIN = dict(shape=(5, 10, 40, 150, 2), dtype=np.uint8)
ATTACHED = dict(shape=(3, 70, 36, 40, 1), dtype=np.uint16)
REGION = dict(shape=(1, 4, 20, 20, 3), dtype=np.uint16)


def textured(rng, shape, low, high):
    f, z, y, x, c = shape
    zz, yy, xx = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij")
    base = (np.sin(xx / 3.0) * np.cos(yy / 5.0) + np.sin(zz / 2.0)) * 0.25 + 0.5
    out = np.empty(shape, dtype=np.float64)
    for fi in range(f):
        for ci in range(c):
            noise = rng.random((z, y, x))
            out[fi, ..., ci] = np.roll(base, fi + 3 * ci, axis=2) * 0.6 + noise * 0.4
    return (low + out * (high - low)).astype(np.int64)


def make(folder):
    rng = np.random.default_rng(54)
    main = textured(rng, MAIN["shape"], 150, 255).astype(np.uint8)
    attached = textured(rng, ATTACHED["shape"], 1, 60000).astype(np.uint16)
    region = textured(rng, REGION["shape"], 1, 65000).astype(np.uint16)
    main.tofile(f"{folder}/main.raw")
    attached.tofile(f"{folder}/attached.raw")
    region.tofile(f"{folder}/region.raw")


def load(folder, name, spec):
    return np.fromfile(f"{folder}/{name}.raw", dtype=spec["dtype"]).reshape(spec["shape"])


def read_params(path):
    params = {}
    with open(path) as stream:
        for line in stream:
            words = line.split()
            if words:
                params[words[0]] = np.array([float(w) for w in words[1:]], dtype=np.float32)
    return params


def sample(params, prefix, volume, frame, idx_world):
    """Per voxel: (inside mask, values of every channel) of one project."""
    f32 = np.float32
    m = params[prefix + "matrix"].reshape(4, 4)  # column-major, as glm stores it
    box_min = params[prefix + "boxmin"]
    box_max = params[prefix + "boxmax"]
    voxel = params[prefix + "voxel"]
    padded = params[prefix + "padded"].astype(np.int64)
    frames = volume.shape[0]
    f = min(frame, frames - 1)
    x, y, z = idx_world
    one = f32(1.0)
    # glm's mat4 * vec4: (m0 x + m1 y) + (m2 z + m3 w), per component.
    o = []
    for r in range(3):
        add0 = (m[0, r] * x).astype(f32) + (m[1, r] * y).astype(f32)
        add1 = (m[2, r] * z).astype(f32) + (m[3, r] * one).astype(f32)
        o.append((add0.astype(f32) + add1.astype(f32)).astype(f32))
    inside = np.ones(x.shape, dtype=bool)
    for r in range(3):
        inside &= (o[r] > box_min[r]) & (o[r] < box_max[r])
    index = []
    for r in range(3):
        p = (o[r] / voxel[r]).astype(f32) + f32(0.5 * padded[r])
        p = p.astype(f32)
        inside &= p >= 0
        i = np.floor(p).astype(np.int64)
        inside &= i < padded[r]
        index.append(np.clip(i, 0, padded[r] - 1))
    pad = np.zeros((padded[2], padded[1], padded[0], volume.shape[4]), dtype=np.uint32)
    src = volume[f]
    pad[: src.shape[0], : src.shape[1], : src.shape[2]] = src
    values = pad[index[2], index[1], index[0]]
    values[~inside] = 0
    return values


def combine(folder, params_path, frame, stitch, out):
    params = read_params(params_path)
    main = load(folder, "main", MAIN)
    attached = load(folder, "attached", ATTACHED)
    size = params["size"].astype(np.int64)
    wmin = params["worldmin"]
    step = params["step"]
    f32 = np.float32
    zz, yy, xx = np.meshgrid(
        np.arange(size[2], dtype=f32), np.arange(size[1], dtype=f32),
        np.arange(size[0], dtype=f32), indexing="ij")
    world = [((step[r] * g).astype(f32) + wmin[r]).astype(f32) for r, g in enumerate((xx, yy, zz))]
    a = sample(params, "main_", main, frame, world)
    b = sample(params, "attached_", attached, frame, world)
    if stitch:
        channels = max(a.shape[-1], b.shape[-1])
        result = np.zeros(tuple(size[::-1]) + (channels,), dtype=np.uint32)
        result[..., : a.shape[-1]] = a
        result[..., : b.shape[-1]] = np.maximum(result[..., : b.shape[-1]], b)
    else:
        result = np.concatenate([a, b], axis=-1)
    result.astype(np.uint16).tofile(out)


def plane(folder):
    import tifffile

    yy, xx = np.meshgrid(np.arange(200), np.arange(300), indexing="ij")
    image = (100 + (xx + 2 * yy) % 1000).astype(np.uint16)
    tifffile.imwrite(folder + "/plane.tif", image)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "combine":
        combine(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "1", sys.argv[6])
    elif sys.argv[1] == "plane":
        plane(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
