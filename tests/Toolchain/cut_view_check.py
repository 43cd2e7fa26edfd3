"""Which pixels of a rendered cut must show the volume and which the background.

cut_view_check.py FILE

FILE (text): the inverse of projection x view (16 numbers, row by row), the
world-to-object matrix (16, row by row), the object box (lo xyz, hi xyz), the
kept planes (count, then a b c d each; a point q is kept where a.q + d >= 0
for every plane), the margin in object units, the picture's width and
height, then the path of its RGBA bytes (rows from the bottom). Each pixel's
ray is traced through the box: it must be lit where it crosses more than the
margin of the kept region, and background where it misses the kept region
by more than the margin. Prints "lit_ok lit_total dark_ok dark_total".
"""
import sys

import numpy as np


def main():
    with open(sys.argv[1]) as f:
        words = f.read().split()
    values = iter(words)
    take = lambda n: np.array([float(next(values)) for _ in range(n)])
    inverse_pv = take(16).reshape(4, 4)
    to_object = take(16).reshape(4, 4)
    lo, hi = take(3), take(3)
    planes = take(int(float(next(values))) * 4).reshape(-1, 4)
    margin = float(next(values))
    width, height = int(float(next(values))), int(float(next(values)))
    pixels = np.fromfile(next(values), dtype=np.uint8).reshape(height, width, 4)

    ys, xs = np.mgrid[0:height, 0:width]
    ndc_x = (xs + 0.5) / width * 2 - 1
    ndc_y = (ys + 0.5) / height * 2 - 1
    ones = np.ones_like(ndc_x)

    def unproject(z):
        clip = np.stack([ndc_x, ndc_y, z * ones, ones], axis=-1) @ inverse_pv.T
        world = clip / clip[..., 3:4]
        return world @ to_object.T

    a = unproject(-1.0)[..., :3]
    b = unproject(1.0)[..., :3]
    d = b - a
    with np.errstate(divide="ignore", invalid="ignore"):
        t1 = (lo - a) / d
        t2 = (hi - a) / d
    enter = np.nanmax(np.minimum(t1, t2), axis=-1)
    leave = np.nanmin(np.maximum(t1, t2), axis=-1)
    length = np.linalg.norm(d, axis=-1)
    # Clip the box interval by every kept half space.
    for plane in planes:
        n, off = plane[:3], plane[3]
        f0 = a @ n + off
        slope = d @ n
        with np.errstate(divide="ignore", invalid="ignore"):
            t = -f0 / slope
        enter = np.where(slope > 0, np.maximum(enter, t), enter)
        leave = np.where(slope < 0, np.minimum(leave, t), leave)
        enter = np.where((slope == 0) & (f0 < 0), np.inf, enter)
    kept = (leave - enter) * length
    lit = pixels[..., :3].max(axis=-1) > 40
    must_lit = kept > margin
    # Background: the kept region missed by more than the margin (grown
    # region still missed).
    with np.errstate(divide="ignore", invalid="ignore"):
        g1 = (lo - margin - a) / d
        g2 = (hi + margin - a) / d
    grown_enter = np.nanmax(np.minimum(g1, g2), axis=-1)
    grown_leave = np.nanmin(np.maximum(g1, g2), axis=-1)
    for plane in planes:
        n, off = plane[:3], plane[3] + margin * np.linalg.norm(plane[:3])
        f0 = a @ n + off
        slope = d @ n
        with np.errstate(divide="ignore", invalid="ignore"):
            t = -f0 / slope
        grown_enter = np.where(slope > 0, np.maximum(grown_enter, t), grown_enter)
        grown_leave = np.where(slope < 0, np.minimum(grown_leave, t), grown_leave)
        grown_enter = np.where((slope == 0) & (f0 < 0), np.inf, grown_enter)
    must_dark = ~(grown_leave > grown_enter)
    print(int((must_lit & lit).sum()), int(must_lit.sum()), int((must_dark & ~lit).sum()),
          int(must_dark.sum()))


if __name__ == "__main__":
    main()
