#!/usr/bin/python3
"""Writes the mesh-correction tool's radial-menu icons that no other tool
has, 32 x 32 RGBA:

  resources/Textures/splitMesh.pvr                 a disc cut by a line
  resources/Textures/mergeMesh.pvr                 two discs joined by a bar
  resources/Textures/eraseVertices.pvr             dots, the middle ones erased
  resources/Textures/mask.pvr                      a blob in a frame (make a mask)
  resources/Textures/citationBackground.pvr        a dark rounded panel behind
                                                   the selector's and the
                                                   citation's labels

Its reset icon is the transformation tool's "Transformation_ResetMesh.pvr",
which scripts/make-transformation-icons.py writes.

Run again only to change them; the files are committed.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
# The shapes and the writer of the region-of-interest icons, shared.
source = importlib.util.spec_from_file_location("roi_icons", os.path.join(HERE, "make-roi-icons.py"))
icons = importlib.util.module_from_spec(source)
source.loader.exec_module(icons)
write = icons.write
seg = icons.seg


def split(x, y):
    r = math.hypot(x - 16, y - 16)
    gap = abs((x - 16) - (y - 16)) < 2.0
    return (r < 12 and not gap) or seg(x, y, 3, 3, 29, 29, 0.8)


def merge(x, y):
    return math.hypot(x - 9, y - 16) < 7 or math.hypot(x - 23, y - 16) < 7 or (
        abs(y - 16) < 2.5 and 9 <= x <= 23)


def erase_vertices(x, y):
    for i in range(4):
        for j in range(4):
            cx, cy = 5 + 7.3 * i, 5 + 7.3 * j
            if (i in (1, 2)) and (j in (1, 2)):
                continue
            if math.hypot(x - cx, y - cy) < 2.5:
                return True
    return seg(x, y, 11, 11, 21, 21, 1.2) or seg(x, y, 21, 11, 11, 21, 1.2)


def mask(x, y):
    # An irregular blob inside a square frame: the region a mask covers.
    border = 4 <= x <= 28 and 4 <= y <= 28 and not (6 <= x <= 26 and 6 <= y <= 26)
    r = math.hypot(x - 16, y - 16)
    blob = r < 6.5 + 1.5 * math.sin(3 * math.atan2(y - 16, x - 16))
    return border or blob


def panel(x, y):
    # The whole square but its rounded corners.
    cx, cy = min(max(x, 4), 28), min(max(y, 4), 28)
    return math.hypot(x - cx, y - cy) <= 4


write("splitMesh.pvr", split)
write("mergeMesh.pvr", merge)
write("eraseVertices.pvr", erase_vertices)
write("mask.pvr", mask)
write("citationBackground.pvr", panel, (38, 43, 53))
