#!/usr/bin/python3
"""scipy reference of automatic counting on a generated volume.

Arguments: folder, x, y, z, threshold (0..1). Reads volume.raw (8-bit, x
fastest), thresholds it (value / 255 >= threshold), labels the components
(scipy.ndimage.label, faces connected) and writes centres.txt: one line per
component with its ndimage.center_of_mass in voxels, x y z.
"""
import os
import sys

import numpy as np
from scipy import ndimage

folder = sys.argv[1]
x, y, z = (int(v) for v in sys.argv[2:5])
threshold = float(sys.argv[5])
volume = np.fromfile(os.path.join(folder, "volume.raw"), dtype=np.uint8).reshape((z, y, x))
labels, count = ndimage.label(volume / 255.0 >= threshold)
centres = ndimage.center_of_mass(np.ones_like(labels), labels, range(1, count + 1))
with open(os.path.join(folder, "centres.txt"), "w") as out:
    for cz, cy, cx in centres:
        out.write(f"{cx} {cy} {cz}\n")
