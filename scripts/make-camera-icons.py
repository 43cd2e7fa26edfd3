#!/usr/bin/python3
"""Writes the camera tool's textures, 32 x 32 RGBA:

  resources/Textures/cameraFlash.pvr  a white glow, opaque at the centre and
                                      fading to nothing at the rim
  resources/Textures/tvIcon.pvr       a television: a screen on a stand

Run again only to change them; the files are committed.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
source = importlib.util.spec_from_file_location("roi_icons", os.path.join(HERE, "make-roi-icons.py"))
icons = importlib.util.module_from_spec(source)
source.loader.exec_module(icons)
SIZE = icons.SIZE


def flash_rows():
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            r = math.hypot(x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2) / (SIZE / 2)
            alpha = max(0.0, 1.0 - r) ** 1.5
            row.append((255, 255, 255, int(round(255 * alpha))))
        rows.append(row)
    return rows


def television(x, y):
    screen = icons.frame(x, y, 3, 5, 29, 23, 1.6)
    stand = icons.seg(x, y, 16, 23, 16, 27, 1.2) or icons.seg(x, y, 10, 28, 22, 28, 1.2)
    return screen or stand


icons.room.pvr(os.path.join(icons.ROOT, "Textures", "cameraFlash.pvr"), flash_rows(), SIZE)
icons.write("tvIcon.pvr", television)
