"""Checks a frame read back from the engine against the camera it was drawn with.

usage: check_frame.py raw width height matrices.txt reference.png [--write out.png]

raw holds RGBA rows from the bottom. matrices.txt holds P and V (16
column-major values each, one line each), then the eight corners of the box
("x y z" per line). The corners are projected with numpy; the box's outline
is their convex hull. Checks, printing one line per failure:
  - every pixel whose centre lies more than 1 px inside the outline is covered
    (some channel above 8), every pixel more than 1 px outside it is exactly
    the clear colour (0, 0, 0);
  - every hull corner has a covered pixel within 1.5 px;
  - against the reviewed reference: mean absolute difference at most 1.0 grey
    level and at most 0.5 % of the pixels off by more than 8.
With --write the picture is stored as out.png instead of the reference check.
"""
import sys

import numpy as np
from PIL import Image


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
    return np.array(lower[:-1] + upper[:-1])  # counter-clockwise


def main():
    raw, width, height, matrices, reference = sys.argv[1:6]
    width, height = int(width), int(height)
    picture = np.fromfile(raw, dtype=np.uint8).reshape(height, width, 4)
    if len(sys.argv) > 7 and sys.argv[6] == "--write":
        Image.fromarray(picture[::-1], "RGBA").save(sys.argv[7])
        return 0
    lines = [l for l in open(matrices).read().split("\n") if l.strip()]
    P = np.array(lines[0].split(), dtype=np.float64).reshape(4, 4).T
    V = np.array(lines[1].split(), dtype=np.float64).reshape(4, 4).T
    corners = []
    for line in lines[2:]:
        clip = P @ V @ np.append(np.array(line.split(), dtype=np.float64), 1.0)
        ndc = clip[:3] / clip[3]
        corners.append(((ndc[0] + 1) * 0.5 * width, (ndc[1] + 1) * 0.5 * height))
    outline = hull(np.array(corners))
    ys, xs = np.mgrid[0:height, 0:width]
    cx, cy = xs + 0.5, ys + 0.5
    # Signed distance to a convex counter-clockwise polygon: the largest
    # outward distance over its edges (negative inside).
    distance = np.full((height, width), -np.inf)
    for i in range(len(outline)):
        a, b = outline[i], outline[(i + 1) % len(outline)]
        edge = b - a
        normal = np.array([edge[1], -edge[0]]) / np.hypot(*edge)
        distance = np.maximum(distance, (cx - a[0]) * normal[0] + (cy - a[1]) * normal[1])
    covered = picture[:, :, :3].max(axis=2) > 8
    failures = []
    inside = distance < -1.0
    outside = distance > 1.0
    if not inside.any():
        failures.append("the box projects to no pixel")
    missing = np.count_nonzero(inside & ~covered)
    if missing:
        failures.append(f"{missing} pixels inside the projected box are not drawn")
    stray = np.count_nonzero(outside & (picture[:, :, :3].max(axis=2) != 0))
    if stray:
        failures.append(f"{stray} pixels outside the projected box are not the clear colour")
    cov_y, cov_x = np.nonzero(covered)
    for corner in outline:
        if len(cov_x) == 0 or np.min(np.hypot(cov_x + 0.5 - corner[0], cov_y + 0.5 - corner[1])) > 1.5:
            failures.append(f"no drawn pixel within 1.5 px of the corner {corner}")
    try:
        expected = np.asarray(Image.open(reference).convert("RGBA"))[::-1]
    except OSError as error:
        failures.append(f"cannot read the reference: {error}")
        expected = None
    if expected is not None:
        if expected.shape != picture.shape:
            failures.append(f"size {picture.shape} differs from the reference's {expected.shape}")
        else:
            delta = np.abs(picture[:, :, :3].astype(np.int16) - expected[:, :, :3].astype(np.int16))
            mean = float(delta.mean())
            off = np.count_nonzero(delta.max(axis=2) > 8) / delta[:, :, 0].size
            if mean > 1.0 or off > 0.005:
                failures.append(f"reference: mean difference {mean:.3f}, {off * 100:.3f} % off by more than 8")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
