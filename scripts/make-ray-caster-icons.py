#!/usr/bin/python3
"""Writes the ray caster tool's radial-menu icons, 32 x 32 RGBA:

  resources/Textures/Drone_SelfieStickUP.pvr    a stick lengthened by an up arrow
  resources/Textures/Drone_SelfieStickDOWN.pvr  a stick shortened by a down arrow
  resources/Textures/roiButton.pvr              a box with a check mark

Its reset button shows the cut plane tool's "Cutplane_ResetCut.pvr"
(scripts/make-cutplane-icons.py). Run again only to change them; the files
are committed.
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
rect = icons.rect
frame = icons.frame


def stick(x, y):
    return seg(x, y, 10, 28, 10, 10, 1.6) or math.hypot(x - 10, y - 8) < 3.0


def stick_up(x, y):
    arrow = seg(x, y, 23, 26, 23, 6, 1.4) or seg(x, y, 23, 5, 18, 11, 1.4) or \
        seg(x, y, 23, 5, 28, 11, 1.4)
    return stick(x, y) or arrow


def stick_down(x, y):
    arrow = seg(x, y, 23, 6, 23, 26, 1.4) or seg(x, y, 23, 27, 18, 21, 1.4) or \
        seg(x, y, 23, 27, 28, 21, 1.4)
    return stick(x, y) or arrow


def save_site(x, y):
    check = seg(x, y, 9, 16, 14, 22, 1.6) or seg(x, y, 14, 22, 24, 9, 1.6)
    return frame(x, y, 3, 3, 29, 29, 1.4) or check


write("Drone_SelfieStickUP.pvr", stick_up)
write("Drone_SelfieStickDOWN.pvr", stick_down)
write("roiButton.pvr", save_site)
