#!/usr/bin/python3
"""Writes the tracing tool's two radial-menu icons that no other tool ships,
32 x 32 RGBA, drawn with the region-of-interest icons' shapes:

  resources/Textures/spin.pvr              an arrow turning back on itself
                                           (undo one trace step)
  resources/Textures/Decorator_ArrowX.pvr  a straight arrow struck through
                                           (direct linking on: switch it off)

Run again only to change them; the files are committed.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
source = importlib.util.spec_from_file_location("roi_icons", os.path.join(HERE, "make-roi-icons.py"))
icons = importlib.util.module_from_spec(source)
source.loader.exec_module(icons)


def spin(x, y):
    # Three quarters of a ring, open at the top right, with a head at its end.
    r = math.hypot(x - 16, y - 16)
    angle = math.atan2(y - 16, x - 16)
    ring = 8.5 <= r <= 11.5 and not (-math.pi / 2 < angle < 0)
    return ring or icons.head(x, y, 16, 5, 1, 0, 5.5)


def arrow_struck(x, y):
    d = 1 / math.sqrt(2)
    arrow = icons.seg(x, y, 7, 25, 22, 10, 1.6) or icons.head(x, y, 26, 6, d, -d)
    return arrow or icons.seg(x, y, 6, 6, 26, 26, 1.6)


def main():
    icons.write("spin.pvr", spin)
    icons.write("Decorator_ArrowX.pvr", arrow_struck)


if __name__ == "__main__":
    main()
