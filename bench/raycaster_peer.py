#!/usr/bin/python3
"""Peer of RayCasterBench: the volume, the rays and the numpy classification.

  raycaster_peer.py volume OUT.tif N
      An N^3 8-bit stack (voxel size 1): a sheet about 0.3 N thick whose two
      faces carry smooth bumps and fine roughness, textured gray levels with
      noise, 25 % pores in its core, 0 around it.
  raycaster_peer.py march ...
      The reference ray marcher of the tests (same arguments).
  raycaster_peer.py classify STACK.tif CROSSINGS.f32 n thickness m00 .. m33
      The voxel classification of the ray caster done with numpy on the same
      surfaces and voxels: CROSSINGS holds (top, bottom) box-space y per ray
      (n x n rays, row by row). Every voxel whose corner lies in the box's
      bounds is tested against the slab between the two surfaces (the same
      triangles: each grid quad split along its diagonal from (r, c + 1) to
      (r + 1, c)), then against the box. Prints the site sum, the band's
      solid and empty counts and the seconds the classification took.
"""
import os
import sys
import time

import numpy as np
import tifffile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "Foundation", "RayCaster"))
import ray_marcher  # noqa: E402


def smooth_noise(rng, shape, scale):
    """Noise smoothed over about `scale` voxels (sums of shifted sines)."""
    out = np.zeros(shape)
    grids = np.meshgrid(*(np.arange(s, dtype=np.float64) for s in shape), indexing="ij")
    for _ in range(6):
        k = rng.normal(size=len(shape)) / scale
        phase = rng.uniform(0, 2 * np.pi)
        out += np.sin(sum(ki * g for ki, g in zip(k, grids)) + phase)
    return out / np.sqrt(3.0)


def volume(path, n):
    rng = np.random.default_rng(11)
    thickness = 0.3 * n
    top = n / 2 + thickness / 2 + 2.0 * smooth_noise(rng, (n, n), 12.0) + rng.normal(0, 0.3, (n, n))
    bottom = n / 2 - thickness / 2 + 2.0 * smooth_noise(rng, (n, n), 12.0) + \
        rng.normal(0, 0.3, (n, n))
    z = np.arange(n, dtype=np.float64)[:, None, None] + 0.5
    inside = (z < top[None]) & (z > bottom[None])
    texture = 150 + 30 * smooth_noise(rng, (n, n, n), 4.0) + rng.normal(0, 10, (n, n, n))
    data = np.where(inside, texture, 0.0)
    core = (z < top[None] - 3) & (z > bottom[None] + 3)
    data[core & (rng.random((n, n, n)) < 0.25)] = 0
    tifffile.imwrite(path, np.clip(np.rint(data), 0, 255).astype(np.uint8), imagej=True)


def classify(stack, crossings_path, n, thickness, matrix):
    data = tifffile.imread(stack)
    crossings = np.fromfile(crossings_path, dtype=np.float32).reshape(n, n, 2).astype(np.float64)
    dims = np.array([data.shape[2], data.shape[1], data.shape[0]], dtype=np.float64)
    corners = np.array([[x, y, z, 1.0] for y in (-1, 1) for x in (-1, 1) for z in (-1, 1)])
    world = (corners @ matrix.T)[:, :3]
    lo = np.floor(world.min(axis=0) + dims / 2).astype(int)
    hi = np.ceil(world.max(axis=0) + dims / 2).astype(int)
    lo = np.clip(lo, 0, dims.astype(int))
    hi = np.clip(hi, lo, dims.astype(int))
    start = time.perf_counter()
    z, y, x = np.meshgrid(*(np.arange(lo[i], hi[i], dtype=np.float64) for i in (2, 1, 0)),
                          indexing="ij")
    g = data[lo[2]:hi[2], lo[1]:hi[1], lo[0]:hi[0]].astype(np.float64)
    p = np.stack([x - dims[0] / 2, y - dims[1] / 2, z - dims[2] / 2], axis=-1)
    local = (p - matrix[:3, 3]) @ np.linalg.inv(matrix[:3, :3]).T
    lx, ly, lz = local[..., 0], local[..., 1], local[..., 2]
    step = 2.0 / n
    first = step / 2 - 1.0
    fc = (lx - first) / step
    fr = (lz - first) / step
    c = np.floor(fc).astype(np.int64)
    r = np.floor(fr).astype(np.int64)
    on_grid = (c >= 0) & (c < n - 1) & (r >= 0) & (r < n - 1)
    c = np.clip(c, 0, n - 2)
    r = np.clip(r, 0, n - 2)
    fx = fc - c
    fz = fr - r

    def height(field):
        h00 = field[r, c]
        h01 = field[r, c + 1]
        h10 = field[r + 1, c]
        h11 = field[r + 1, c + 1]
        lower = h00 + fx * (h01 - h00) + fz * (h10 - h00)
        upper = h11 + (1 - fx) * (h10 - h11) + (1 - fz) * (h01 - h11)
        return np.where(fx + fz <= 1.0, lower, upper)

    top = height(crossings[..., 0])
    bottom = height(crossings[..., 1])
    in_slab = on_grid & (ly < top) & (ly > bottom)
    in_box = np.all(np.abs(local) < 1.0, axis=-1)
    site = g[in_slab | in_box].sum()
    # Distance along the rays' axis to the nearest crossing below (the bottom).
    d = (ly - bottom) * np.linalg.norm(matrix[:3, 1])
    band = in_slab & (d >= 0.125 * thickness) & (d <= 0.875 * thickness)
    solid = int((band & (g > 0)).sum())
    empty = int((band & (g == 0)).sum())
    seconds = time.perf_counter() - start
    print("%.1f %d %d %.6f" % (site, solid, empty, seconds))


def main(argv):
    if argv[1] == "volume":
        volume(argv[2], int(argv[3]))
    elif argv[1] == "march":
        ray_marcher.main(argv)
    elif argv[1] == "classify":
        classify(argv[2], argv[3], int(argv[4]), float(argv[5]),
                 ray_marcher.box_matrix(argv[6:22]))
    else:
        raise SystemExit("unknown command " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
