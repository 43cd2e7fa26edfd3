#!/usr/bin/python3
"""Writes the drone director tool's radial-menu icons, 32 x 32 RGBA:

  resources/Textures/Drone_CameraON.pvr    a camera body with its lens
  resources/Textures/Drone_CameraOFF.pvr   the camera struck through
  resources/Textures/Drone_FocusUSER.pvr   a head and shoulders in a viewfinder
  resources/Textures/Drone_FocusDATA.pvr   a cube in a viewfinder

The stick buttons show "Drone_SelfieStickUP.pvr" and
"Drone_SelfieStickDOWN.pvr" (scripts/make-ray-caster-icons.py). Run again
only to change them; the files are committed.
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


def camera(x, y):
    body = frame(x, y, 4, 10, 28, 26, 1.6)
    lens = abs(math.hypot(x - 16, y - 18) - 4.5) < 1.3
    finder = rect(x, y, 11, 6, 19, 10)
    return body or lens or finder


def camera_off(x, y):
    return camera(x, y) or seg(x, y, 4, 28, 28, 4, 1.4)


def corners(x, y):
    # The four corner marks of a viewfinder.
    marks = False
    for cx, sx in ((3, 1), (29, -1)):
        for cy, sy in ((3, 1), (29, -1)):
            marks = marks or seg(x, y, cx, cy, cx + 6 * sx, cy, 1.1) or \
                seg(x, y, cx, cy, cx, cy + 6 * sy, 1.1)
    return marks


def focus_user(x, y):
    head = math.hypot(x - 16, y - 12) < 4.5
    shoulders = math.hypot((x - 16) / 9.0, (y - 26) / 6.0) < 1.0 and y < 25
    return corners(x, y) or head or shoulders


def focus_data(x, y):
    front = frame(x, y, 9, 13, 21, 25, 1.4)
    back = frame(x, y, 13, 8, 25, 20, 1.2)
    edges = seg(x, y, 9, 13, 13, 8, 1.0) or seg(x, y, 21, 13, 25, 8, 1.0) or \
        seg(x, y, 21, 25, 25, 20, 1.0)
    return corners(x, y) or front or back or edges


write("Drone_CameraON.pvr", camera)
write("Drone_CameraOFF.pvr", camera_off)
write("Drone_FocusUSER.pvr", focus_user)
write("Drone_FocusDATA.pvr", focus_data)
