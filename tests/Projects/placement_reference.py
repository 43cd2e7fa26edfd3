# The placement matrices of the project placement test, computed with numpy
# from the rules of the placement (not from the engine). One line per case:
# name, the 16 entries of GetTransform (column-major), GetScale, then the 16
# entries of GetRotation.
import sys
import numpy as np


def translate(t):
    m = np.eye(4)
    m[:3, 3] = t
    return m


def scale(s):
    return np.diag([s[0], s[1], s[2], 1.0])


def rot_z(angle):
    c, s = np.cos(angle), np.sin(angle)
    m = np.eye(4)
    m[0, 0], m[0, 1], m[1, 0], m[1, 1] = c, -s, s, c
    return m


def rot_x(angle):
    c, s = np.cos(angle), np.sin(angle)
    m = np.eye(4)
    m[1, 1], m[1, 2], m[2, 1], m[2, 2] = c, -s, s, c
    return m


def reset(box_min, box_max, size=1.0, centre=(0.0, 0.25, 1.4)):
    box_min, box_max = np.array(box_min, float), np.array(box_max, float)
    h = np.max(box_max - box_min)
    s = size / h if h != 0 else 0.01
    t = np.array(centre) - s * (box_min + box_max) / 2
    return translate(t) @ scale([s] * 3), s, np.eye(4)


def decompose(m):
    t = m[:3, 3]
    s = sum(np.linalg.norm(m[:3, c]) for c in range(3)) / 3
    r = np.eye(4)
    r[:3, :3] = m[:3, :3] / s
    return translate(t) @ r @ scale([s] * 3), s, r


cases = {}
cases["fresh"] = (np.eye(4), 1.0, np.eye(4))
cases["reset_box_0_0_0_4_2_1"] = reset((0, 0, 0), (4, 2, 1))
cases["reset_zero_box"] = reset((1, 1, 1), (1, 1, 1))
cases["set_rot90_scale2"] = decompose(translate((1, 2, 3)) @ rot_z(np.pi / 2) @ scale((2, 2, 2)))
cases["set_unequal_scales"] = decompose(translate((-1, 0.5, 2)) @ rot_x(0.3) @ scale((1, 2, 3)))
# With the mirror mode's intermediate transform: no translation of its own,
# the intermediate translation (0, 0.3, 1.4) in front.
m, s, _ = reset((0, 0, 0), (4, 2, 1))
cases["intermediate"] = (translate((0, 0.3, 1.4)) @ scale([s] * 3), s, np.eye(4))

for name, (m, s, r) in cases.items():
    values = list(m.T.reshape(-1)) + [s] + list(r.T.reshape(-1))
    sys.stdout.write(name + " " + " ".join("%.9g" % v for v in values) + "\n")
