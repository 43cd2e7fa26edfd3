"""Fixtures and checks of the registration tests (Debian's numpy and tifffile).

make <folder>: writes fixed.tif (a textured blob, uint16), shift_x.tif and
shift_y.tif (the same content moved by 3 voxels along x and y), signed.tif (int16 values
-1000..3000), small.tif (fewer slices) and garbage.tif (not an image).
ncc <a> <b>: prints the normalised cross-correlation of two stacks.
stats <file>: prints dtype, min, max and shape.
centroid <file>: prints the centre of the blob (z y x).
"""

import sys

import numpy as np
import tifffile


def blob(shape, centre):
    z, y, x = np.meshgrid(*[np.arange(n, dtype=np.float64) for n in shape], indexing="ij")
    r2 = ((z - centre[0]) / 5.0) ** 2 + ((y - centre[1]) / 7.0) ** 2 + ((x - centre[2]) / 6.0) ** 2
    return 20000.0 * np.exp(-r2 / 2.0)


def make(folder):
    from scipy import ndimage

    shape = (24, 40, 40)
    rng = np.random.default_rng(7)
    # A textured blob on a faint textured background, on a canvas 3 voxels
    # wider than the images: the fixed image and the shifted ones are cut
    # from it 3 voxels apart, so the whole content moves, texture included.
    # The blob's texture is strong enough to hold the final B-spline stage of
    # the default maps in place: at a sixth of it, that stage bends the blob
    # out of line and the correlation after registration falls to 0.95.
    canvas_shape = (24, 43, 43)
    texture = ndimage.gaussian_filter(rng.standard_normal(canvas_shape), 1.5)
    texture /= texture.std()
    z, y, x = np.meshgrid(*[np.arange(n, dtype=np.float64) for n in canvas_shape], indexing="ij")
    b = np.exp(-(((z - 12.0) / 5.0) ** 2 + ((y - 23.0) / 8.0) ** 2 + ((x - 23.0) / 7.0) ** 2) / 2.0)
    canvas = 300.0 + 100.0 * texture + 20000.0 * b * (1.0 + 0.3 * texture)
    fixed = canvas[:, 3:, 3:]
    moved_x = canvas[:, 3:, :40]
    moved_y = canvas[:, :40, 3:]
    for name, data in (("fixed", fixed), ("shift_x", moved_x), ("shift_y", moved_y)):
        tifffile.imwrite("%s/%s.tif" % (folder, name), np.clip(data, 0, 65535).astype(np.uint16))
    signed = np.linspace(-1000, 3000, num=int(np.prod(shape))).reshape(shape)
    tifffile.imwrite(folder + "/signed.tif", signed.astype(np.int16))
    tifffile.imwrite(folder + "/small.tif", fixed[:12].astype(np.uint16))
    with open(folder + "/garbage.tif", "wb") as f:
        f.write(b"II*\x00 this is not an image")


def ncc(a, b):
    x = tifffile.imread(a).astype(np.float64).ravel()
    y = tifffile.imread(b).astype(np.float64).ravel()
    x -= x.mean()
    y -= y.mean()
    print("%.6f" % (np.dot(x, y) / np.sqrt(np.dot(x, x) * np.dot(y, y))))


def centroid(path):
    """The intensity-weighted centre of the bright part (z y x)."""
    data = tifffile.imread(path).astype(np.float64)
    weight = np.clip(data - 0.5 * data.max(), 0.0, None)
    grids = np.meshgrid(*[np.arange(n, dtype=np.float64) for n in data.shape], indexing="ij")
    print(" ".join("%.3f" % ((g * weight).sum() / weight.sum()) for g in grids))


def stats(path):
    data = tifffile.imread(path)
    print(data.dtype, int(data.min()), int(data.max()), " ".join(str(n) for n in data.shape))


def expect_signed(source, written):
    """Max difference between the written first image and v + 32768 rescaled."""
    v = tifffile.imread(source).astype(np.float64) + 32768.0
    expected = np.trunc((v - v.min()) * (65535.0 / (v.max() - v.min())))
    got = tifffile.imread(written).astype(np.float64)
    print("%d" % int(np.abs(got - expected).max()))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "ncc":
        ncc(sys.argv[2], sys.argv[3])
    elif command == "centroid":
        centroid(sys.argv[2])
    elif command == "stats":
        stats(sys.argv[2])
    elif command == "signed":
        expect_signed(sys.argv[2], sys.argv[3])
