"""Independent fits of point sets for the registration tests.

registration_check.py skimage FILE   scikit-image's similarity estimate
registration_check.py rms FILE       numpy: centroids, RMS scale ratio, SVD
registration_check.py apply FILE     numpy: a 4x4 matrix applied to points

FILE holds one pair per line, "x1 y1 z1 x2 y2 z2" (for apply: the first line is
the matrix's 16 elements row by row, then one point per line). The fits print
the 4x4 matrix row by row, 16 numbers; apply prints one point per line.
"""
import sys

import numpy as np


def pairs(path):
    data = np.loadtxt(path, ndmin=2)
    return data[:, :3], data[:, 3:6]


def fit_skimage(path):
    from skimage.transform import SimilarityTransform

    src, dst = pairs(path)
    t = SimilarityTransform(dimensionality=3)
    if not t.estimate(src, dst):
        sys.exit("scikit-image found no transform")
    return t.params


def fit_rms(path):
    first, second = pairs(path)
    c1 = first.mean(axis=0)
    c2 = second.mean(axis=0)
    a = first - c1
    b = second - c2
    s = np.sqrt((b ** 2).sum() / len(b)) / np.sqrt((a ** 2).sum() / len(a))
    h = b.T @ (s * a)
    u, _, vt = np.linalg.svd(h)
    r = u @ vt
    m = np.eye(4)
    m[:3, :3] = s * r
    m[:3, 3] = c2 - s * r @ c1
    return m


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "apply":
        with open(path) as f:
            lines = [line.split() for line in f if line.strip()]
        m = np.array(lines[0], dtype=float).reshape(4, 4)
        points = np.array(lines[1:], dtype=float).reshape(-1, 3)
        out = (m[:3, :3] @ points.T).T + m[:3, 3]
        for p in out:
            print(" ".join("%.9g" % v for v in p))
        return
    m = fit_skimage(path) if mode == "skimage" else fit_rms(path)
    print(" ".join("%.9g" % v for v in m.reshape(-1)))


if __name__ == "__main__":
    main()
