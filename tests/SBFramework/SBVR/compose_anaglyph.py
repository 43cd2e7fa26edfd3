#!/usr/bin/python3
"""Checks an anaglyph frame against the composition of two eye images.

Arguments: width height left.rgba right.rgba anaglyph.rgba (raw RGBA8 rows).
The expected frame takes red from the left eye and green and blue from the
right eye. Exits 0 when every channel is within one grey level, else 1 with
the largest differences; exits 2 when the eye images are too plain to show
anything (uniform, or equal to each other).
"""
import sys

import numpy as np


def load(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, 4).astype(np.int16)


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    left, right, frame = (load(p, w, h) for p in sys.argv[3:6])
    if left.std() < 1 or right.std() < 1 or np.array_equal(left, right):
        print("eye images are plain or equal: the scene shows no stereo")
        return 2
    expected = np.stack([left[..., 0], right[..., 1], right[..., 2]], axis=-1)
    diff = np.abs(frame[..., :3] - expected)
    worst = diff.reshape(-1, 3).max(axis=0)
    print("largest difference per channel (r, g, b): %s; pixels differing: %d"
          % (worst.tolist(), int((diff.max(axis=-1) > 0).sum())))
    return 0 if worst.max() <= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
