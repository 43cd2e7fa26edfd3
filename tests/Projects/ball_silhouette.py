"""Compares the silhouette of a ball in a frame read back from the engine with
the ball's projection computed here from the same camera and placement.

usage: ball_silhouette.py raw width height geometry.txt [out.png]

raw holds RGBA rows from the bottom. geometry.txt holds P, V and the model
matrix M (16 column-major values each, one line each), then the ball's
centre (x y z) and radius in object space. Points on the ball's surface are
projected with numpy; the projection of a ball is convex, so the convex hull
of enough surface points is its silhouette. Prints the intersection over
union of that mask and the drawn pixels (some channel above 8) and exits 1
when it is below 0.95.
"""
import sys

import numpy as np


def hull(points):
    pts = sorted(map(tuple, points))

    def cross(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])

    lower, upper = [], []
    for p in pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return np.array(lower[:-1] + upper[:-1])


def main():
    raw, width, height, geometry = sys.argv[1:5]
    width, height = int(width), int(height)
    picture = np.fromfile(raw, dtype=np.uint8).reshape(height, width, 4)
    lines = [l for l in open(geometry).read().split("\n") if l.strip()]
    P, V, M = (np.array(lines[i].split(), dtype=np.float64).reshape(4, 4).T for i in range(3))
    centre = np.array(lines[3].split(), dtype=np.float64)
    radius = float(lines[4])
    # A dense set of directions on the sphere (Fibonacci lattice).
    n = 20000
    k = np.arange(n) + 0.5
    phi = np.arccos(1 - 2 * k / n)
    theta = np.pi * (1 + 5 ** 0.5) * k
    surface = centre + radius * np.stack(
        [np.cos(theta) * np.sin(phi), np.sin(theta) * np.sin(phi), np.cos(phi)], axis=1)
    clip = (P @ V @ M @ np.hstack([surface, np.ones((n, 1))]).T).T
    ndc = clip[:, :3] / clip[:, 3:4]
    px = np.stack([(ndc[:, 0] + 1) * 0.5 * width, (ndc[:, 1] + 1) * 0.5 * height], axis=1)
    outline = hull(px)
    ys, xs = np.mgrid[0:height, 0:width]
    cx, cy = xs + 0.5, ys + 0.5
    inside = np.ones((height, width), dtype=bool)
    for i in range(len(outline)):
        a, b = outline[i], outline[(i + 1) % len(outline)]
        inside &= (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]) >= 0
    drawn = picture[:, :, :3].max(axis=2) > 8
    union = np.count_nonzero(inside | drawn)
    iou = np.count_nonzero(inside & drawn) / union if union else 0.0
    print(f"iou {iou:.4f} expected {np.count_nonzero(inside)} drawn {np.count_nonzero(drawn)}")
    if len(sys.argv) > 5:
        from PIL import Image
        both = np.zeros((height, width, 3), dtype=np.uint8)
        both[..., 0] = drawn * 255
        both[..., 1] = inside * 255
        Image.fromarray(both[::-1]).save(sys.argv[5])
    return 0 if iou >= 0.95 else 1


if __name__ == "__main__":
    sys.exit(main())
