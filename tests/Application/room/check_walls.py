"""Checks the stereo display's wall quads against their definition.

usage: check_walls.py walls.txt

Each line: state, wall mount (0/1), width, height, depth, quad count, then
per quad three corners (x y z) and a colour triple. The expected quads are
built here with numpy from the display size: the far wall, the two side
walls and the top (and with a wall mount the near wall), for state 5 from
the screen plane back to the depth and for state 6 centred on it.
"""
import sys

import numpy as np


def expected(state, mount, W, H, D):
    w = W / 2
    quads = []
    if state == 5:
        a = 0.0 if mount else H
        z0, z1 = 0.0, D
        side_top = a
    elif state == 6:
        z0, z1 = -D / 2, D / 2
        side_top = 0.0
    else:
        return np.zeros((0, 4, 3))
    quads.append([(w, 0, z0), (-w, 0, z0), (w, H, z0), (2, 2, 2)])
    quads.append([(-w, 0, z0), (-w, side_top, z1), (-w, H, z0), (0, 0, 0)])
    quads.append([(w, 0, z0), (w, side_top, z1), (w, H, z0), (0, 0, 0)])
    quads.append([(w, H, z0), (-w, H, z0), (w, H, z1), (1, 1, 1)])
    if mount:
        quads.append([(w, 0, z1), (-w, 0, z1), (w, H, z1), (2, 2, 2)])
    return np.array(quads, dtype=np.float64)


def main():
    failures = 0
    for line in open(sys.argv[1]):
        v = line.split()
        if not v:
            continue
        state, mount = int(v[0]), int(v[1])
        W, H, D = map(float, v[2:5])
        count = int(v[5])
        got = np.array(v[6:], dtype=np.float64).reshape(count, 4, 3) if count else np.zeros((0, 4, 3))
        want = expected(state, mount, W, H, D)
        if got.shape != want.shape or not np.allclose(got, want, atol=1e-6):
            print("state %d mount %d size %s: got %s, want %s" % (state, mount, (W, H, D), got.tolist(), want.tolist()))
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
