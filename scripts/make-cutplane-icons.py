#!/usr/bin/python3
"""Writes the cut plane tool's textures, 32 x 32 RGBA:

  resources/Textures/Cutplane_LockCut.pvr    a plane with a padlock: keep the cut, next slot
  resources/Textures/Cutplane_ResetCut.pvr   a circular arrow round a cube
  resources/Textures/Cutplane_SlabON.pvr     two parallel planes
  resources/Textures/Cutplane_SlabOFF.pvr    one plane
  resources/Textures/Cutplane_PatchON.pvr    a plane with a filled square
  resources/Textures/Cutplane_PatchOFF.pvr   a plane with the square's outline
  resources/Textures/CutplaneBlades.pvr      the blade: translucent blue, a brighter rim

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


def plane(x, y, shift=0.0):
    # A parallelogram seen from above: a plane in the volume.
    return (seg(x, y, 4, 24 - shift, 20, 24 - shift, 1.2) or seg(x, y, 12, 12 - shift, 28, 12 - shift, 1.2)
            or seg(x, y, 4, 24 - shift, 12, 12 - shift, 1.2)
            or seg(x, y, 20, 24 - shift, 28, 12 - shift, 1.2))


def lock_cut(x, y):
    lock = icons.padlock(False)
    return plane(x, y, -4) or lock((x - 16) * 1.8 + 16, (y - 2) * 1.8)


def reset_cut(x, y):
    cube = frame(x, y, 11, 11, 21, 21, 1.6)
    arrow = abs(math.hypot(x - 16, y - 16) - 12) <= 1.4 and 30 <= math.degrees(
        math.atan2(y - 16, x - 16)) % 360 <= 330
    tip = seg(x, y, 27, 9, 27, 15, 1.4) or seg(x, y, 27, 9, 22, 10, 1.4)
    return cube or arrow or tip


def slab_on(x, y):
    return plane(x, y, 4) or plane(x, y, -4)


def slab_off(x, y):
    return plane(x, y)


def patch_on(x, y):
    return plane(x, y) or rect(x, y, 12, 15, 20, 21)


def patch_off(x, y):
    return plane(x, y) or frame(x, y, 12, 15, 20, 21, 1.0)


write("Cutplane_LockCut.pvr", lock_cut)
write("Cutplane_ResetCut.pvr", reset_cut)
write("Cutplane_SlabON.pvr", slab_on)
write("Cutplane_SlabOFF.pvr", slab_off)
write("Cutplane_PatchON.pvr", patch_on)
write("Cutplane_PatchOFF.pvr", patch_off)

size = icons.SIZE
rim = 2
rows = [[(120, 200, 255, 230) if min(x, y, size - 1 - x, size - 1 - y) < rim else (80, 160, 255, 110)
         for x in range(size)] for y in range(size)]
icons.room.pvr(os.path.join(icons.ROOT, "Textures", "CutplaneBlades.pvr"), rows, size)
