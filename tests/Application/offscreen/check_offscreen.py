"""Independent checks of the engine's off-screen pictures.

usage:
  check_offscreen.py ball raw width height matrices.txt
      raw: RGB rows from the bottom. matrices.txt: P and V (16 column-major
      values per line), then "cx cy cz radius". The ball is drawn as a
      view-facing disc of that radius at the centre's depth; its silhouette is
      computed per pixel centre and compared by intersection over union
      (at least 0.95).
  check_offscreen.py panorama folder f
      folder holds face0..face5.raw (f x f RGB rows from the bottom, looking
      forward, back, right, left, up, down), faces.txt (P and V of each face,
      then the forward and right directions) and panorama.raw (4f x 2f RGB).
      Every panorama pixel is resampled from the faces with numpy (4 x 4
      samples per pixel, the face whose axis is nearest the direction,
      projected with that face's own matrices); the engine's panorama must
      differ by a mean of less than 3 grey levels.
Prints one line per failure and exits 1 on any.
"""
import os
import sys

import numpy as np


def read_matrices(lines):
    return [np.array(l.split(), dtype=np.float64).reshape(4, 4).T for l in lines]


def ball(raw, width, height, matrices):
    width, height = int(width), int(height)
    picture = np.fromfile(raw, dtype=np.uint8).reshape(height, width, 3)
    lines = [l for l in open(matrices).read().split("\n") if l.strip()]
    P, V = read_matrices(lines[:2])
    cx, cy, cz, radius = map(float, lines[2].split())
    c = V @ np.array([cx, cy, cz, 1.0])
    ys, xs = np.mgrid[0:height, 0:width]
    ndc_x = 2 * (xs + 0.5) / width - 1
    ndc_y = 2 * (ys + 0.5) / height - 1
    # The ray through the pixel (symmetric frustum), met at the centre's depth.
    dx = (ndc_x - P[0, 2]) / P[0, 0]
    dy = (ndc_y - P[1, 2]) / P[1, 1]
    px, py = dx * -c[2], dy * -c[2]
    expected = (px - c[0]) ** 2 + (py - c[1]) ** 2 <= radius ** 2
    seen = picture.max(axis=2) > 30
    union = np.logical_or(expected, seen).sum()
    iou = np.logical_and(expected, seen).sum() / max(union, 1)
    if expected.sum() < 500:
        print("the ball covers only %d pixels" % expected.sum())
        return 1
    if iou < 0.95:
        print("intersection over union %.4f < 0.95 (expected %d, seen %d)" % (iou, expected.sum(), seen.sum()))
        return 1
    return 0


def panorama(folder, f):
    f = int(f)
    faces = [np.fromfile(os.path.join(folder, "face%d.raw" % i), dtype=np.uint8).reshape(f, f, 3)
             for i in range(6)]
    lines = [l for l in open(os.path.join(folder, "faces.txt")).read().split("\n") if l.strip()]
    mats = read_matrices(lines[:12])
    forward = np.array(lines[12].split(), dtype=np.float64)
    right = np.array(lines[13].split(), dtype=np.float64)
    up = np.array([0.0, 0.0, 1.0])
    W, H = 4 * f, 2 * f
    engine = np.fromfile(os.path.join(folder, "panorama.raw"), dtype=np.uint8).reshape(H, W, 3)
    axes = np.array([forward, -forward, right, -right, up, -up])
    total = np.zeros((H, W, 3))
    count = np.zeros((H, W, 1))
    ks, js = np.mgrid[0:H, 0:W]
    for l in range(16):
        x = js - 0.375 + 0.25 * (l % 4)
        y = ks - 0.375 + 0.25 * (l // 4)
        lam = (2 * x / W - 1) * np.pi
        phi = (2 * y / H - 1) * np.pi / 2
        d = (np.cos(phi) * np.cos(lam))[..., None] * forward + \
            (np.cos(phi) * np.sin(lam))[..., None] * right + np.sin(phi)[..., None] * up
        which = np.argmax(d @ axes.T, axis=2)
        for i in range(6):
            mask = which == i
            if not mask.any():
                continue
            P, V = mats[2 * i], mats[2 * i + 1]
            v = np.concatenate([d[mask], np.zeros((mask.sum(), 1))], axis=1) @ (P @ V).T
            u = (v[:, 0] / v[:, 3] + 1) * 0.5 * f
            w = (v[:, 1] / v[:, 3] + 1) * 0.5 * f
            col = np.clip(np.floor(u).astype(int), 0, f - 1)
            row = np.clip(np.floor(w).astype(int), 0, f - 1)
            total[mask] += faces[i][row, col]
            count[mask] += 1
    expected = np.floor(total / np.maximum(count, 1))
    diff = np.abs(expected - engine.astype(np.float64))
    mad = diff.mean()
    if mad >= 3.0:
        bad = (diff.max(axis=2) > 40)
        rows, cols = np.nonzero(bad)
        print("mean absolute difference %.3f >= 3 (%d pixels off by more than 40, e.g. %s)"
              % (mad, bad.sum(), list(zip(cols[:5], rows[:5]))))
        return 1
    print("mean absolute difference %.3f" % mad)
    return 0


def main():
    if sys.argv[1] == "ball":
        return ball(*sys.argv[2:6])
    if sys.argv[1] == "panorama":
        return panorama(*sys.argv[2:4])
    print("unknown check " + sys.argv[1])
    return 2


if __name__ == "__main__":
    sys.exit(main())
