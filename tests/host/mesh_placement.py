"""Where the stored spheres of the mesh view test show beside the white ball.

Reads a screenshot (argument 1) of the 64^3 ball of radius 20 centred at
voxel 32, with a red sphere of radius 10 at voxel x = 20 and a grey one of
radius 8 at x = 46: both lie inside the ball but for the crescent that
reaches out of it, 22 voxels from the ball's centre on each side. Prints, in
ball radii from the ball's centre on screen, how far the red crescent reaches
to the left and the grey one to the right, and how far the rows of each lie
from the ball's centre row.
"""
import sys

import numpy as np
from PIL import Image

p = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
p = p[p.shape[0] // 8 :]  # below the desktop's buttons
white = p.min(axis=2) > 240
red = (p[:, :, 0] > 120) & (p[:, :, 0] > p[:, :, 1] + 60)
grey = (p.min(axis=2) > 130) & (p.max(axis=2) < 236) & (p.max(axis=2) - p.min(axis=2) < 12)
wy, wx = np.nonzero(white)
if len(wx) < 100:
    print("no ball")
    sys.exit(0)
cx, cy = (wx.min() + wx.max()) / 2, (wy.min() + wy.max()) / 2
r = (wx.max() - wx.min()) / 2
for name, mask, side in (("red", red, -1), ("grey", grey, 1)):
    ys, xs = np.nonzero(mask)
    if len(xs) < 50:
        print("%s none" % name)
        continue
    edge = (xs.max() - cx) / r if side > 0 else (cx - xs.min()) / r
    print("%s edge %.3f row %.3f count %d" % (name, edge, (ys.mean() - cy) / r, len(xs)))
