"""The mask voxels the counting points should set, computed with numpy alone.

Reads a JSON file {"lo": [3], "hi": [3], "block": [3], "points": [[x, y, z], ...]}
and prints "x y z" of every voxel (sorted, once each) that a point strictly
inside the box maps to through the inverse of
M = translate(lo) * scale((hi - lo) / block), the transform handed to the
shader as u_iTransform (float32, as the GPU computes it)."""
import json
import sys

import numpy as np


def main(path):
    with open(path) as f:
        spec = json.load(f)
    lo = np.array(spec["lo"], dtype=np.float64)
    hi = np.array(spec["hi"], dtype=np.float64)
    block = np.array(spec["block"], dtype=np.float64)
    m = np.eye(4)
    m[:3, :3] = np.diag((hi - lo) / block)
    m[:3, 3] = lo
    inverse = np.linalg.inv(m).astype(np.float32)
    voxels = set()
    for p in spec["points"]:
        p = np.array(p, dtype=np.float32)
        if not (np.all(lo < p) and np.all(p < hi)):
            continue
        v = inverse @ np.append(p, np.float32(1.0)).astype(np.float32)
        cell = np.minimum(np.floor(v[:3]).astype(int), block.astype(int) - 1)
        voxels.add(tuple(int(c) for c in cell))
    for v in sorted(voxels):
        print(*v)


if __name__ == "__main__":
    main(sys.argv[1])
