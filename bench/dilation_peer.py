"""The peer of the mask dilation benchmark: one step of
scipy.ndimage.binary_dilation (3 x 3 x 3) of the same mask, restricted to the
voxels whose intensity lies inside the same thresholds.

  dilation_peer.py VOXELS MASK N LOW HIGH [RESULT]
      VOXELS: N^3 bytes, MASK: N^3 little-endian uint16 ids (x fastest).
      Prints the median time of three runs ("scipy_ms=") and the voxels
      grown; with RESULT (the engine's mask after its step) also the number
      of voxels where the engine's set of masked voxels differs ("differ=").
"""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    voxels_path, mask_path, n, low, high = sys.argv[1:6]
    n = int(n)
    voxels = np.fromfile(voxels_path, dtype=np.uint8).reshape(n, n, n)
    mask = np.fromfile(mask_path, dtype="<u2").reshape(n, n, n)
    value = voxels.astype(np.float32) / np.float32(255.0)
    allowed = (value >= np.float32(float(low))) & (value <= np.float32(float(high)))
    structure = np.ones((3, 3, 3), dtype=bool)
    masked = mask != 0
    times = []
    grown = None
    for _ in range(3):
        t0 = time.perf_counter()
        grown = ndimage.binary_dilation(masked, structure=structure, mask=allowed)
        times.append((time.perf_counter() - t0) * 1000.0)
    times.sort()
    print("scipy_ms=%.1f" % times[1])
    print("grown=%d" % int(np.count_nonzero(grown & ~masked)))
    if len(sys.argv) > 6:
        result = np.fromfile(sys.argv[6], dtype="<u2").reshape(n, n, n)
        print("differ=%d" % int(np.count_nonzero((result != 0) != grown)))


if __name__ == "__main__":
    main()
