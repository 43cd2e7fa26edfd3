"""Compares a rendered room frame with its reviewed reference.

usage: check_room.py raw width height reference.png [--write out.png]

raw holds RGB rows from the bottom. The frame must match the reference with
a mean absolute difference of at most 2 grey levels and at most 1 % of the
pixels off by more than 24 (text and edges may move by a pixel between
drivers). With --write the frame is stored as out.png instead.
"""
import sys

import numpy as np
from PIL import Image


def main():
    raw, width, height, reference = sys.argv[1:5]
    width, height = int(width), int(height)
    picture = np.fromfile(raw, dtype=np.uint8).reshape(height, width, 3)[::-1]
    if len(sys.argv) > 6 and sys.argv[5] == "--write":
        Image.fromarray(picture, "RGB").save(sys.argv[6])
        return 0
    ref = np.asarray(Image.open(reference).convert("RGB"), dtype=np.int16)
    if ref.shape != picture.shape:
        print("size %s differs from the reference's %s" % (picture.shape, ref.shape))
        return 1
    diff = np.abs(ref - picture.astype(np.int16))
    mad = diff.mean()
    off = (diff.max(axis=2) > 24).mean()
    if mad > 2.0 or off > 0.01:
        print("mean absolute difference %.3f, %.2f %% of pixels off by more than 24" % (mad, off * 100))
        return 1
    # Not a blank frame: the room has walls, floor and the screen.
    if picture.std() < 10:
        print("the frame is nearly uniform")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
