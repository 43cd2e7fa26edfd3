"""Where and in which colours `velmora render` drew a molecular structure.

Usage: molecule_placement.py PICTURE CAMERA_JSON MATRIX STRUCTURE

PICTURE is the render, CAMERA_JSON what `--camera-json` wrote with it, MATRIX
the sixteen numbers (column after column) the structure is drawn with into
the room, STRUCTURE the mmCIF file, read here by gemmi. Every atom of the
first model is projected through the matrix and the camera; the atoms that
no nearer atom covers on screen are looked up in the picture, and the colour
at each one's centre is matched against the element colours. Prints
"front N", the share of those whose colour is their element's ("match F"),
and, per element, how many were seen and matched.
"""
import json
import sys

import gemmi
import numpy as np
from PIL import Image

# The engine's element colours and radii (the fallback for the rest).
COLOURS = {"C": (35, 35, 35), "N": (135, 200, 255), "O": (255, 13, 13), "S": (255, 255, 48)}
RADII = {"C": 0.85, "N": 0.775, "O": 0.76, "S": 0.9}
FALLBACK = ((0, 204, 0), 0.9)
ATOM_SCALE = 0.3

picture = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(float)
camera = json.load(open(sys.argv[2]))
matrix = np.array([float(v) for v in open(sys.argv[3]).read().split()]).reshape(4, 4).T
view = np.array(camera["view"]).reshape(4, 4).T
projection = np.array(camera["projection"]).reshape(4, 4).T
height, width = picture.shape[:2]

structure = gemmi.read_structure(sys.argv[4])
atoms = [(a.element.name.upper(), a.pos.tolist()) for c in structure[0] for r in c for a in r]
elements = [e if e in COLOURS else "other" for e, _ in atoms]
points = np.c_[np.array([p for _, p in atoms]), np.ones(len(atoms))]
world = points @ matrix.T
eye = world @ view.T
clip = eye @ projection.T
ndc = clip[:, :3] / clip[:, 3:4]
x = (ndc[:, 0] + 1) * 0.5 * width
y = (1 - ndc[:, 1]) * 0.5 * height
depth = -eye[:, 2]
# An atom's radius on screen: its radius in the room through the matrix's
# scale, over its distance.
scale = np.linalg.norm(matrix[:3, :3] @ np.full(3, 1 / np.sqrt(3)))
radius_world = np.array([RADII.get(e, FALLBACK[1]) for e, _ in atoms]) * ATOM_SCALE * scale
radius_px = radius_world * projection[1, 1] * 0.5 * height / depth

front = []
for i in range(len(atoms)):
    if not (2 <= x[i] < width - 2 and 2 <= y[i] < height - 2):
        continue
    d = np.hypot(x - x[i], y - y[i])
    covered = (d < radius_px + radius_px[i] + 1.5) & (depth < depth[i]) & (np.arange(len(atoms)) != i)
    if not covered.any():
        front.append(i)

names = list(COLOURS) + ["other"]


def looks_like(pixel):
    """The element colour a lit pixel shows: the light desaturates and
    scales a colour but keeps which channels lead."""
    r, g, b = pixel
    if pixel.max() < 20:
        return None
    if pixel.max() - pixel.min() < 0.15 * pixel.max():
        return "C"  # grey
    if r > g + 60 and r > b + 60:
        return "O"  # red
    if b > r + 25 and g > r + 10:
        return "N"  # light blue
    if r > b + 60 and g > b + 60:
        return "S"  # yellow
    if g > r + 60 and g > b + 60:
        return "other"  # the fallback green
    return None


seen = {n: 0 for n in names}
matched = {n: 0 for n in names}
for i in front:
    pixel = picture[int(y[i]), int(x[i])]
    seen[elements[i]] += 1
    matched[elements[i]] += looks_like(pixel) == elements[i]
total = sum(matched.values())
print("front %d match %.3f" % (len(front), total / max(1, len(front))))
for n in names:
    print("%s seen %d matched %d" % (n, seen[n], matched[n]))
