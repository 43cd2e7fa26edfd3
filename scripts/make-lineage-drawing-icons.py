#!/usr/bin/python3
"""Writes the lineage and drawing tools' radial-menu icons, 32 x 32 RGBA:

  resources/Textures/stopIcon.pvr       a flat square (the plane brush)
  resources/Textures/singleVolume.pvr   a cube outline (the cube brush)

The dropper ("color_picker.pvr") and the cross ("x.pvr") these tools also
show are the ROI tool's (scripts/make-roi-icons.py). Run again only to
change them; the files are committed.
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("icons", os.path.join(HERE, "make-counting-icons.py"))
icons = importlib.util.module_from_spec(spec)
spec.loader.exec_module(icons)


def square(x, y):
    return 8 <= x <= 24 and 8 <= y <= 24


def cube(x, y):
    edges = [((6, 12), (20, 12)), ((20, 12), (20, 26)), ((20, 26), (6, 26)), ((6, 26), (6, 12)),
             ((6, 12), (12, 6)), ((20, 12), (26, 6)), ((20, 26), (26, 20)), ((12, 6), (26, 6)),
             ((26, 6), (26, 20))]
    return any(icons.near_segment(x, y, a[0], a[1], b[0], b[1], 1.3) for a, b in edges)


if __name__ == "__main__":
    icons.write("stopIcon.pvr", square)
    icons.write("singleVolume.pvr", cube)
