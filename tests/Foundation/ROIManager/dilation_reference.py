"""One step of mask dilation computed with scipy, the reference of the
engine's dilation.

  dilation_reference.py VOXELS MASK N LOW HIGH ROI OUT
      VOXELS: N^3 unsigned bytes, MASK: N^3 little-endian uint16 ids, both
      x fastest. A voxel without id takes an id when one of its 26
      neighbours holds it and its intensity (byte / 255) lies inside
      [LOW, HIGH] and its centre inside ROI ("x0,y0,z0,x1,y1,z1" in voxel
      units). Each id grows by scipy.ndimage.binary_dilation with a 3x3x3
      structure restricted by that condition (the ids must lie more than two
      voxels apart, so no voxel can take two). Writes the result to OUT.
"""
import sys

import numpy as np
from scipy import ndimage


def main():
    voxels_path, mask_path, n, low, high, roi, out = sys.argv[1:8]
    n = int(n)
    voxels = np.fromfile(voxels_path, dtype=np.uint8).reshape(n, n, n)
    mask = np.fromfile(mask_path, dtype="<u2").reshape(n, n, n)
    value = voxels.astype(np.float32) / np.float32(255.0)
    allowed = (value >= np.float32(float(low))) & (value <= np.float32(float(high)))
    r = [float(v) for v in roi.split(",")]
    z, y, x = np.indices(mask.shape, dtype=np.float64) + 0.5
    allowed &= (x >= r[0]) & (x <= r[3]) & (y >= r[1]) & (y <= r[4]) & (z >= r[2]) & (z <= r[5])
    result = mask.copy()
    structure = np.ones((3, 3, 3), dtype=bool)
    for mask_id in sorted(set(np.unique(mask).tolist()) - {0}):
        grown = ndimage.binary_dilation(mask == mask_id, structure=structure, mask=allowed)
        result[grown & (mask == 0)] = mask_id
    result.astype("<u2").tofile(out)
    print("grown=%d" % int(np.count_nonzero(result != mask)))


if __name__ == "__main__":
    main()
