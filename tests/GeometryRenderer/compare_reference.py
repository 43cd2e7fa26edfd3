"""Compares a raw RGBA picture (rows from the bottom) with a reference PNG.

usage: compare_reference.py raw size reference.png difference.png [--write out.png]

Passes when at most 0.1 % of the pixels differ by more than 2 in some channel
and none by more than 16. On failure writes the scaled absolute difference.
With --write, stores the picture as out.png instead of comparing.
"""
import sys

import numpy as np
from PIL import Image


def main():
    raw, size, reference, difference = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    picture = np.fromfile(raw, dtype=np.uint8).reshape(size, size, 4)[::-1]
    if len(sys.argv) > 6 and sys.argv[5] == "--write":
        Image.fromarray(picture, "RGBA").save(sys.argv[6])
        return 0
    try:
        expected = np.asarray(Image.open(reference).convert("RGBA"))
    except OSError as error:
        print(f"cannot read the reference: {error}")
        return 2
    if expected.shape != picture.shape:
        print(f"size {picture.shape} differs from the reference's {expected.shape}")
        return 1
    delta = np.abs(picture.astype(np.int16) - expected.astype(np.int16)).max(axis=2)
    beyond2 = np.count_nonzero(delta > 2) / delta.size
    worst = int(delta.max())
    if beyond2 <= 0.001 and worst <= 16:
        return 0
    scaled = np.clip(delta.astype(np.int32) * 8, 0, 255).astype(np.uint8)
    Image.fromarray(scaled, "L").save(difference)
    print(f"{beyond2 * 100:.3f} % of the pixels differ by more than 2, the largest difference is "
          f"{worst}; difference image: {difference}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
