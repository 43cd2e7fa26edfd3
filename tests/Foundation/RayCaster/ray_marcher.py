#!/usr/bin/python3
"""Independent reference for the ray caster: writes the test volumes with
tifffile and marches the box's rays through the same voxels with numpy.

  ray_marcher.py sheet OUT.tif [--tilt DEG] [--seed N] [--partial]
      A 64^3 8-bit stack, voxel size (0.5, 0.5, 1) um in the ImageJ metadata:
      a sheet 20 um thick (perpendicular to its normal (0, sin t, cos t),
      centred on the volume): the voxels whose centre lies in the sheet hold
      gray levels 100..200 on its outer voxel layers and 25 % zero voxels
      (seeded) in its core; 0 outside. With --partial, a voxel at a face
      holds its gray level scaled by its share inside the sheet, as a scanner
      records it (partial volume), instead of all or nothing.
  ray_marcher.py smooth16 OUT.tif
      A 256^3 16-bit stack of a smooth field (values up to about 60000).
  ray_marcher.py march STACK.tif OUT_PREFIX n S m00 m01 ... m33 (column-major)
      The n x n rays of the box (box space [-1, 1]^3, rays from y = +1 to
      y = -1, ray r*n + c at x = (c + .5) 2/n - 1, z = (r + .5) 2/n - 1), S
      samples per ray at y_k = 1 - (k + .5) 2/S; each sample is the trilinear
      value (voxel centres at i + .5) of the voxels in [0, 1], weight 1 inside
      the volume and 0 outside. Writes OUT_PREFIX.values and .weights
      (float32, ray after ray).
  ray_marcher.py bin STACK.tif OUT_PREFIX n I vx vy vz m00 ... m33
      What the octree driver's sampling computes on the GPU, from the voxels
      themselves: every voxel whose centre lies in the box (b in [-1, 1) on
      every axis) adds its gray level to ray (int((z + 1) n / 2),
      int((x + 1) n / 2)) and interval int((1 - y) I / 2); each ray's
      interval is the mean of its voxels, an empty one takes its
      predecessor's value (0 at the top). Writes OUT_PREFIX.rays (float32,
      ray after ray).
  ray_marcher.py crossings PREFIX n S top bottom tilt m00 ... m33
      From the rays written by `march`: the crossings of every ray by the
      analysis's rule (the first sample from the top above 0.1 o and the last
      from the bottom above 0.1 t, o and t the mean profile at the threshold
      depths, each placed at its sample's centre), taken to project space,
      and the distance between the planes fitted through the upper and the
      lower crossings, measured along the sheet's analytic normal.
  ray_marcher.py boxsum STACK.tif lx ly lz hx hy hz
      Prints the sum of the voxels whose indices lie in [l, h] (inclusive).
  ray_marcher.py stats STACK.tif thickness m00 ... m33
      Prints the sum of the voxels whose corner lies in the box, and the
      share of zero voxels among the voxels inside the sheet's middle band
      0.125..0.875 of its thickness, from the analytic sheet of `sheet`.
"""
import sys

import numpy as np
import tifffile

VOXEL = np.array([0.5, 0.5, 1.0])  # x, y, z


def read_stack(path):
    with tifffile.TiffFile(path) as tif:
        data = tif.asarray()
    return data  # [z, y, x]


def voxel_centres(shape):
    z, y, x = np.meshgrid(*(np.arange(s) + 0.5 for s in shape), indexing="ij")
    return x, y, z


def sheet(path, tilt_degrees, seed, partial=False):
    shape = (64, 64, 64)
    x, y, z = voxel_centres(shape)
    dims = np.array([64, 64, 64])
    # Project space: centred, physical units.
    px = (x - dims[0] / 2) * VOXEL[0]
    py = (y - dims[1] / 2) * VOXEL[1]
    pz = (z - dims[2] / 2) * VOXEL[2]
    t = np.radians(tilt_degrees)
    depth = py * np.sin(t) + pz * np.cos(t)  # signed distance from the mid-plane
    rng = np.random.default_rng(seed)
    values = rng.integers(100, 201, size=shape).astype(np.uint8)
    if partial:
        # Partial volume at the faces: a voxel holds the share of its extent
        # along the normal that lies in the sheet.
        extent = VOXEL[1] * abs(np.sin(t)) + VOXEL[2] * abs(np.cos(t))
        cover = np.clip((10.0 - np.abs(depth)) / extent + 0.5, 0.0, 1.0)
    else:
        cover = (np.abs(depth) < 10.0).astype(np.float64)
    core = np.abs(depth) < 9.0
    pores = rng.random(shape) < 0.25
    data = np.rint(values * cover).astype(np.uint8)
    data[core & pores] = 0
    tifffile.imwrite(path, data, imagej=True, resolution=(1 / VOXEL[0], 1 / VOXEL[1]),
                     metadata={"spacing": VOXEL[2], "unit": "um", "axes": "ZYX"})


def smooth16(path):
    shape = (256, 256, 256)
    x, y, z = voxel_centres(shape)
    field = 30000 + 15000 * np.sin(x / 40.0) * np.cos(y / 50.0) + 10000 * np.sin(z / 60.0)
    tifffile.imwrite(path, field.astype(np.uint16), imagej=True)


def trilinear(data, cx, cy, cz):
    """Values at continuous voxel coordinates (corner origin) with voxel
    centres at i + .5, clamped at the borders like a GPU texture."""
    fz, fy, fx = (c - 0.5 for c in (cz, cy, cx))
    out = np.zeros_like(cx, dtype=np.float64)
    i0 = [np.floor(f).astype(np.int64) for f in (fx, fy, fz)]
    w1 = [f - np.floor(f) for f in (fx, fy, fz)]
    nx, ny, nz = data.shape[2], data.shape[1], data.shape[0]
    for dx in (0, 1):
        for dy in (0, 1):
            for dz in (0, 1):
                ix = np.clip(i0[0] + dx, 0, nx - 1)
                iy = np.clip(i0[1] + dy, 0, ny - 1)
                iz = np.clip(i0[2] + dz, 0, nz - 1)
                w = ((w1[0] if dx else 1 - w1[0]) * (w1[1] if dy else 1 - w1[1]) *
                     (w1[2] if dz else 1 - w1[2]))
                out += w * data[iz, iy, ix]
    return out


def box_matrix(numbers):
    return np.array([float(v) for v in numbers]).reshape(4, 4).T  # column-major


def march(stack, prefix, n, samples, matrix, voxel):
    data = read_stack(stack).astype(np.float64) / 255.0
    dims = np.array([data.shape[2], data.shape[1], data.shape[0]], dtype=np.float64)
    grid = (np.arange(n) + 0.5) * 2.0 / n - 1.0
    zs, xs = np.meshgrid(grid, grid, indexing="ij")  # ray r*n + c: z from r, x from c
    ys = 1.0 - (np.arange(samples) + 0.5) * 2.0 / samples
    bx = np.repeat(xs.reshape(-1, 1), samples, axis=1)
    bz = np.repeat(zs.reshape(-1, 1), samples, axis=1)
    by = np.tile(ys, (n * n, 1))
    pts = np.stack([bx, by, bz, np.ones_like(bx)], axis=-1) @ matrix.T
    coords = pts[..., :3] / voxel + dims / 2
    inside = np.all((coords >= 0) & (coords <= dims), axis=-1)
    values = trilinear(data, coords[..., 0], coords[..., 1], coords[..., 2])
    weights = inside.astype(np.float32)
    (values * weights).astype(np.float32).tofile(prefix + ".values")
    weights.tofile(prefix + ".weights")


def bin_voxels(stack, prefix, n, intervals, matrix, voxel):
    data = read_stack(stack).astype(np.float64)
    dims = np.array([data.shape[2], data.shape[1], data.shape[0]], dtype=np.float64)
    z, y, x = np.meshgrid(*(np.arange(s, dtype=np.float64) for s in data.shape), indexing="ij")
    centre = np.stack([(x + 0.5 - dims[0] / 2) * voxel[0], (y + 0.5 - dims[1] / 2) * voxel[1],
                       (z + 0.5 - dims[2] / 2) * voxel[2], np.ones_like(x)], axis=-1)
    b = centre @ np.linalg.inv(matrix).T
    inside = np.all((b[..., :3] >= -1.0) & (b[..., :3] < 1.0), axis=-1)
    px = np.clip(((b[..., 0] + 1.0) * 0.5 * n).astype(np.int64), 0, n - 1)
    pz = np.clip(((b[..., 2] + 1.0) * 0.5 * n).astype(np.int64), 0, n - 1)
    k = np.clip(((1.0 - b[..., 1]) * 0.5 * intervals).astype(np.int64), 0, intervals - 1)
    cell = (pz * n + px) * intervals + k
    sums = np.bincount(cell[inside], weights=data[inside], minlength=n * n * intervals)
    counts = np.bincount(cell[inside], minlength=n * n * intervals).astype(np.float64)
    sums = sums.reshape(n * n, intervals)
    counts = counts.reshape(n * n, intervals)
    rays = np.zeros_like(sums)
    for j in range(intervals):
        have = counts[:, j] > 0
        previous = rays[:, j - 1] if j > 0 else np.zeros(n * n)
        rays[:, j] = np.where(have, sums[:, j] / np.maximum(counts[:, j], 1.0), previous)
    rays.astype(np.float32).tofile(prefix + ".rays")


def stats(stack, thickness, matrix, tilt_degrees):
    data = read_stack(stack).astype(np.float64)
    dims = np.array([data.shape[2], data.shape[1], data.shape[0]], dtype=np.float64)
    z, y, x = np.meshgrid(*(np.arange(s, dtype=np.float64) for s in data.shape), indexing="ij")
    corner = np.stack([(x - dims[0] / 2) * VOXEL[0], (y - dims[1] / 2) * VOXEL[1],
                       (z - dims[2] / 2) * VOXEL[2]], axis=-1)
    local = (corner - matrix[:3, 3]) @ np.linalg.inv(matrix[:3, :3]).T
    in_box = np.all(np.abs(local) <= 1.0 + 1e-6, axis=-1)
    box_sum = data[in_box].sum()
    # The band from the voxel centres: depth below the sheet's upper face.
    t = np.radians(tilt_degrees)
    cy = (y + 0.5 - dims[1] / 2) * VOXEL[1]
    cz = (z + 0.5 - dims[2] / 2) * VOXEL[2]
    depth = 10.0 - (cy * np.sin(t) + cz * np.cos(t))
    band = in_box & (depth >= 0.125 * thickness) & (depth <= 0.875 * thickness)
    zero_share = float((data[band] == 0).sum()) / max(int(band.sum()), 1)
    print("%.6f %.6f %d" % (box_sum, zero_share, int(band.sum())))


def crossings(prefix, n, samples, thresholds, tilt_degrees, matrix):
    values = np.fromfile(prefix + ".values", np.float32).reshape(n * n, samples).astype(np.float64)
    weights = np.fromfile(prefix + ".weights", np.float32).reshape(n * n, samples).astype(np.float64)
    rays = np.where(weights > 0, values / np.where(weights > 0, weights, 1.0), 0.0)
    profile = values.sum(axis=0) / np.maximum(weights.sum(axis=0), 1e-30)
    s0 = int(round((samples - 1) * thresholds[0]))
    s1 = int(round((samples - 1) * thresholds[1]))
    upper = rays > 0.1 * profile[s0]
    lower = rays > 0.1 * profile[s1]
    usable = upper.any(axis=1) & lower.any(axis=1)
    v = np.argmax(upper, axis=1)
    u = samples - 1 - np.argmax(lower[:, ::-1], axis=1)
    usable &= v <= u
    ys = 1.0 - (np.arange(samples) + 0.5) * 2.0 / samples
    grid = (np.arange(n) + 0.5) * 2.0 / n - 1.0
    zs, xs = np.meshgrid(grid, grid, indexing="ij")
    xs, zs = xs.ravel()[usable], zs.ravel()[usable]
    t = np.radians(tilt_degrees)
    normal = np.array([0.0, np.sin(t), np.cos(t)])
    planes = []
    for y in (ys[v[usable]], ys[u[usable]]):
        points = (np.stack([xs, y, zs, np.ones_like(xs)], axis=-1) @ matrix.T)[:, :3]
        # Least squares: depth along the normal as a plane over the two
        # in-plane axes; its constant term is the plane's offset.
        depth = points @ normal
        across = np.stack([points[:, 0], points @ np.array([0.0, np.cos(t), -np.sin(t)]),
                           np.ones(len(points))], axis=-1)
        planes.append(np.linalg.lstsq(across, depth, rcond=None)[0][2])
    print("%.6f %d" % (planes[0] - planes[1], int(usable.sum())))


def main(argv):
    command = argv[1]
    if command == "sheet":
        tilt = 0.0
        seed = 42
        if "--tilt" in argv:
            tilt = float(argv[argv.index("--tilt") + 1])
        if "--seed" in argv:
            seed = int(argv[argv.index("--seed") + 1])
        sheet(argv[2], tilt, seed, "--partial" in argv)
    elif command == "smooth16":
        smooth16(argv[2])
    elif command == "march":
        stack, prefix, n, samples = argv[2], argv[3], int(argv[4]), int(argv[5])
        voxel = np.array([float(v) for v in argv[6:9]])
        march(stack, prefix, n, samples, box_matrix(argv[9:25]), voxel)
    elif command == "bin":
        stack, prefix, n, intervals = argv[2], argv[3], int(argv[4]), int(argv[5])
        voxel = np.array([float(v) for v in argv[6:9]])
        bin_voxels(stack, prefix, n, intervals, box_matrix(argv[9:25]), voxel)
    elif command == "crossings":
        crossings(argv[2], int(argv[3]), int(argv[4]), (float(argv[5]), float(argv[6])),
                  float(argv[7]), box_matrix(argv[8:24]))
    elif command == "boxsum":
        data = read_stack(argv[2])
        lo = [int(v) for v in argv[3:6]]
        hi = [int(v) for v in argv[6:9]]
        part = data[lo[2]:hi[2] + 1, lo[1]:hi[1] + 1, lo[0]:hi[0] + 1]
        print("%d" % int(part.astype(np.int64).sum()))
    elif command == "stats":
        stats(argv[2], float(argv[3]), box_matrix(argv[4:20]), float(argv[20]))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
