"""Projects world points through a camera's P and V with numpy.

usage: project_points.py points.txt size
The file holds P and V (16 column-major values each, one line each), then one
point "x y z" per line. Prints the window coordinates "x y" of each point
(origin at the bottom left, pixel centres at .5).
"""
import sys

import numpy as np


def main():
    lines = open(sys.argv[1]).read().split("\n")
    size = float(sys.argv[2])
    P = np.array(lines[0].split(), dtype=np.float64).reshape(4, 4).T
    V = np.array(lines[1].split(), dtype=np.float64).reshape(4, 4).T
    for line in lines[2:]:
        if not line.strip():
            continue
        point = np.append(np.array(line.split(), dtype=np.float64), 1.0)
        clip = P @ V @ point
        ndc = clip[:3] / clip[3]
        print(f"{(ndc[0] + 1.0) * 0.5 * size:.4f} {(ndc[1] + 1.0) * 0.5 * size:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
