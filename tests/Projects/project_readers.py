"""Fixtures and reference results of the readers over open projects.

make DIR
    Writes the source arrays the test converts, as raw little-endian files
    laid out (frame, z, y, x, channel): main.raw (uint8, 2 channels, 5
    frames), attached.raw (uint16, 1 channel, 3 frames), region.raw (uint16,
    3 channels, 1 frame). Noisy, textured values; no sample is 0.

combine DIR PARAMS FRAME STITCH OUT
    The combined grid worked out in double precision from the two
    projects' placements and image boxes alone (see grid and sample), and
    sampled from those arrays: the centre of each grid voxel, in each
    project's object space, reads the source voxel that holds it when it
    lies strictly inside that project's image box; side by side the
    channels follow each other, stitched the larger value wins. PARAMS
    holds "name v1 v2 ..." lines written by the test: each project's
    world-to-object matrix (column-major), image box and voxel size. OUT
    gets uint16 (z, y, x, channel); OUT.near one byte per voxel, 1 where a
    centre lies so near a voxel boundary or box face that single precision
    may read the other side; OUT.grid the grid's size, world minimum and
    step.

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
                params[words[0]] = np.array([float(w) for w in words[1:]], dtype=np.float64)
    return params


# A sample closer than this (in source voxels) to a voxel boundary or a box
# face could fall either side in single precision; the test leaves it out.
NEAR = 1e-3


def grid(params):
    """The combined grid, from the two projects' image boxes and placements:
    the world box around both boxes, cut along its diagonal into as many
    voxels as the longer box diagonal counts in its project's voxels, each
    axis's count whole (a count whole but for rounding keeps its last
    voxel). Returns (size, world minimum, step)."""
    corners = []
    magnitude = 0.0
    for prefix in ("main_", "attached_"):
        to_object = params[prefix + "matrix"].reshape(4, 4).T  # glm is column-major
        to_world = np.linalg.inv(to_object)
        low, high = params[prefix + "imagemin"], params[prefix + "imagemax"]
        for i in range(8):
            corner = np.array([high[a] if i >> a & 1 else low[a] for a in range(3)] + [1.0])
            corners.append((to_world @ corner)[:3])
        magnitude = max(magnitude, np.linalg.norm((high - low) / params[prefix + "voxel"]))
    corners = np.array(corners)
    wmin, wmax = corners.min(axis=0), corners.max(axis=0)
    extent = wmax - wmin
    counts = magnitude * extent / np.linalg.norm(extent)
    whole = np.round(counts)
    size = np.where(np.abs(counts - whole) <= 1e-3, whole, np.floor(counts)).astype(np.int64)
    return size, wmin, extent / counts


def sample(params, prefix, volume, frame, centres):
    """Per voxel of the grid: (values of every channel, near a boundary) of
    one project. The voxel's centre, taken into the project's object space,
    is read from the source voxel that holds it, counted from the image
    box's lower corner in the project's voxels; on or outside a face of the
    image box the project gives nothing. A project with fewer frames gives
    its last one."""
    to_object = params[prefix + "matrix"].reshape(4, 4).T
    low, high = params[prefix + "imagemin"], params[prefix + "imagemax"]
    voxel = params[prefix + "voxel"]
    f = min(frame, volume.shape[0] - 1)
    source = volume[f]  # (z, y, x, channel)
    dims = np.array(source.shape[2::-1])  # x, y, z
    assert np.allclose((high - low) / voxel, dims), "the image box is not the source array"
    o = np.einsum("ij,...j->...i", to_object, centres)[..., :3]
    u = (o - low) / voxel  # position in source voxels
    inside = np.all((u > 0) & (u < dims), axis=-1)
    # Faces are voxel boundaries too (0 and dims).
    within = np.all((u > -NEAR) & (u < dims + NEAR), axis=-1)
    near = within & np.any(np.abs(u - np.round(u)) < NEAR, axis=-1)
    index = np.clip(np.floor(u).astype(np.int64), 0, dims - 1)
    values = source[index[..., 2], index[..., 1], index[..., 0]].astype(np.uint32)
    values[~inside] = 0
    return values, near


def combine(folder, params_path, frame, stitch, out):
    params = read_params(params_path)
    main = load(folder, "main", MAIN)
    attached = load(folder, "attached", ATTACHED)
    size, wmin, step = grid(params)
    zz, yy, xx = np.meshgrid(np.arange(size[2]), np.arange(size[1]), np.arange(size[0]),
                             indexing="ij")
    centres = np.stack([wmin[0] + step[0] * (xx + 0.5), wmin[1] + step[1] * (yy + 0.5),
                        wmin[2] + step[2] * (zz + 0.5), np.ones(xx.shape)], axis=-1)
    a, near_a = sample(params, "main_", main, frame, centres)
    b, near_b = sample(params, "attached_", attached, frame, centres)
    if stitch:
        channels = max(a.shape[-1], b.shape[-1])
        result = np.zeros(tuple(size[::-1]) + (channels,), dtype=np.uint32)
        result[..., : a.shape[-1]] = a
        result[..., : b.shape[-1]] = np.maximum(result[..., : b.shape[-1]], b)
    else:
        result = np.concatenate([a, b], axis=-1)
    result.astype(np.uint16).tofile(out)
    (near_a | near_b).astype(np.uint8).tofile(out + ".near")
    with open(out + ".grid", "w") as stream:
        for name, v in (("size", size), ("worldmin", wmin), ("step", step)):
            stream.write("%s %.9g %.9g %.9g\n" % ((name,) + tuple(float(x) for x in v)))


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
