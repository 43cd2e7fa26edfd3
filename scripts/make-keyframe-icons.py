#!/usr/bin/python3
"""Writes the key-frame tool's radial-menu icon, 32 x 32 RGBA:

  resources/Textures/captureButton.pvr   a camera body with its lens (copy the previous key frame's camera)

Run again only to change it; the file is committed.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
# The shapes and the writer of the region-of-interest icons, shared.
source = importlib.util.spec_from_file_location("roi_icons", os.path.join(HERE, "make-roi-icons.py"))
icons = importlib.util.module_from_spec(source)
source.loader.exec_module(icons)


def camera(x, y):
    body = icons.frame(x, y, 4, 10, 28, 26, 1.6)
    lens = abs(math.hypot(x - 16, y - 18) - 5) <= 1.4
    top = icons.rect(x, y, 11, 6, 20, 10)
    return body or lens or top


if __name__ == "__main__":
    icons.write("captureButton.pvr", camera)
