#!/usr/bin/python3
"""Writes the transformation tool's radial-menu icons, 32 x 32 RGBA:

  resources/Textures/Transformation_Teleport.pvr         an arc landing on a cross
  resources/Textures/Transformation_ResetMesh.pvr        a circular arrow round a cube
  resources/Textures/Transformation_LaserPointer.pvr     a ray from a pointer
  resources/Textures/Transformation_SurfaceOnly_ON.pvr   a filled surface blob
  resources/Textures/Transformation_SurfaceOnly_OFF.pvr  the blob's outline in a box
  resources/Textures/RotateData.pvr                      an arrow round the z axis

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
rect = icons.rect
frame = icons.frame


def ring_arc(x, y, cx, cy, r, w, start, end):
    a = math.degrees(math.atan2(y - cy, x - cx)) % 360
    return abs(math.hypot(x - cx, y - cy) - r) <= w and start <= a <= end


def teleport(x, y):
    arc = ring_arc(x, y, 16, 26, 12, 1.4, 180, 360) and y < 24
    landing = seg(x, y, 24, 24, 32, 30, 1.2) or seg(x, y, 32, 24, 24, 30, 1.2)
    return arc or (landing and x < 31)


def reset_mesh(x, y):
    cube = frame(x, y, 11, 11, 21, 21, 1.6)
    arrow = ring_arc(x, y, 16, 16, 12, 1.4, 30, 330)
    head = seg(x, y, 27, 9, 27, 15, 1.4) or seg(x, y, 27, 9, 22, 10, 1.4)
    return cube or arrow or head


def laser_pointer(x, y):
    body = seg(x, y, 5, 27, 13, 19, 3.0)
    ray = seg(x, y, 15, 17, 28, 4, 1.0)
    return body or ray


def blob(x, y):
    return (math.hypot(x - 13, y - 15) < 8 or math.hypot(x - 20, y - 19) < 7 or
            math.hypot(x - 19, y - 11) < 5)


def surface_on(x, y):
    return blob(x, y)


def surface_off(x, y):
    edge = blob(x, y) and not (math.hypot(x - 13, y - 15) < 6.5 or
                               math.hypot(x - 20, y - 19) < 5.5 or math.hypot(x - 19, y - 11) < 3.5)
    return edge or frame(x, y, 2, 2, 30, 30, 1.2)


def rotate_data(x, y):
    axis = seg(x, y, 16, 3, 16, 29, 1.2)
    ellipse = abs(math.hypot((x - 16) / 12.0, (y - 18) / 5.0) - 1.0) < 0.14 and not (y < 18 and
                                                                                    abs(x - 16) < 4)
    head = seg(x, y, 28, 18, 24, 14, 1.3) or seg(x, y, 28, 18, 24, 21, 1.3)
    return axis or ellipse or head


write("Transformation_Teleport.pvr", teleport)
write("Transformation_ResetMesh.pvr", reset_mesh)
write("Transformation_LaserPointer.pvr", laser_pointer)
write("Transformation_SurfaceOnly_ON.pvr", surface_on)
write("Transformation_SurfaceOnly_OFF.pvr", surface_off)
write("RotateData.pvr", rotate_data)
