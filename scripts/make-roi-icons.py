#!/usr/bin/python3
"""Writes the region-of-interest tool's radial-menu and hint icons, 32 x 32
RGBA (new.pvr is the counting tool's and is shared):

  resources/Textures/paint.pvr         a brush stroke ending in a dot
  resources/Textures/erase.pvr         an eraser block
  resources/Textures/lock.pvr,
  resources/Textures/unlock.pvr        a padlock, shut or open
  resources/Textures/trash.pvr         a bin with its lid
  resources/Textures/color_picker.pvr  a pipette
  resources/Textures/merge.pvr         two arrows meeting in one
  resources/Textures/x.pvr             a cross
  resources/Textures/newROI.pvr        a box with a plus
  resources/Textures/resize.pvr        a diagonal double arrow
  resources/Textures/drag.pvr          a four-way arrow

Run again only to change them; the files are committed.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "resources")
spec = importlib.util.spec_from_file_location("room", os.path.join(HERE, "make-room-models.py"))
room = importlib.util.module_from_spec(spec)
spec.loader.exec_module(room)

SIZE = 32
WHITE = (255, 255, 255)


def write(name, inside, colour=WHITE):
    rows = [[colour + (255,) if inside(x + 0.5, y + 0.5) else (0, 0, 0, 0) for x in range(SIZE)]
            for y in range(SIZE)]
    room.pvr(os.path.join(ROOT, "Textures", name), rows, SIZE)


def seg(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width


def rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def frame(x, y, x0, y0, x1, y1, w):
    return rect(x, y, x0, y0, x1, y1) and not rect(x, y, x0 + w, y0 + w, x1 - w, y1 - w)


def paint(x, y):
    return seg(x, y, 6, 26, 22, 10, 2.5) or math.hypot(x - 24, y - 8) < 4.5


def erase(x, y):
    u, v = (x - y) / math.sqrt(2), (x + y - 32) / math.sqrt(2)
    return abs(u) <= 11 and abs(v) <= 5 or seg(x, y, 4, 28, 28, 28, 1.0)


def padlock(open_):
    def inside(x, y):
        body = rect(x, y, 7, 15, 25, 28)
        hole = math.hypot(x - 16, y - 21) < 2.2
        cx = 16 if not open_ else 22
        arc = abs(math.hypot(x - cx, y - 12) - 6) < 1.6 and y <= 12
        legs = (seg(x, y, cx - 6, 12, cx - 6, 15, 1.6) or seg(x, y, cx + 6, 12, cx + 6, 15, 1.6))
        if open_:
            legs = seg(x, y, cx - 6, 12, cx - 6, 15, 1.6)
        return (body and not hole) or arc or legs
    return inside


def trash(x, y):
    lid = rect(x, y, 6, 7, 26, 9) or rect(x, y, 13, 4, 19, 7)
    can = frame(x, y, 8, 10, 24, 28, 2)
    ribs = any(seg(x, y, cx, 13, cx, 25, 0.8) for cx in (13, 16, 19))
    return lid or can or ribs


def pipette(x, y):
    return seg(x, y, 7, 25, 20, 12, 2.0) or math.hypot(x - 23, y - 9) < 5 or seg(x, y, 5, 27, 7, 25, 1.0)


def merge(x, y):
    return (seg(x, y, 5, 6, 16, 17, 1.6) or seg(x, y, 27, 6, 16, 17, 1.6) or
            seg(x, y, 16, 17, 16, 28, 1.6) or (abs(x - 16) <= (y - 20) * 0.8 and 20 <= y <= 28
                                                and False))


def cross(x, y):
    return seg(x, y, 7, 7, 25, 25, 2.2) or seg(x, y, 25, 7, 7, 25, 2.2)


def new_roi(x, y):
    return frame(x, y, 4, 4, 28, 28, 2) or seg(x, y, 16, 10, 16, 22, 1.6) or seg(x, y, 10, 16, 22, 16, 1.6)


def head(x, y, tx, ty, dx, dy, size=6.0):
    # A filled triangle whose tip is (tx, ty), pointing along (dx, dy).
    bx, by = tx - dx * size, ty - dy * size
    px, py = -dy, dx
    a = (tx, ty)
    b = (bx + px * size * 0.7, by + py * size * 0.7)
    c = (bx - px * size * 0.7, by - py * size * 0.7)

    def side(p, q, r):
        return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])
    s1, s2, s3 = side(a, b, (x, y)), side(b, c, (x, y)), side(c, a, (x, y))
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def resize(x, y):
    d = 1 / math.sqrt(2)
    return (seg(x, y, 9, 23, 23, 9, 1.6) or head(x, y, 27, 5, d, -d) or
            head(x, y, 5, 27, -d, d))


def drag(x, y):
    return (seg(x, y, 16, 7, 16, 25, 1.6) or seg(x, y, 7, 16, 25, 16, 1.6) or
            head(x, y, 16, 2, 0, -1) or head(x, y, 16, 30, 0, 1) or
            head(x, y, 2, 16, -1, 0) or head(x, y, 30, 16, 1, 0))


def main():
    write("paint.pvr", paint)
    write("erase.pvr", erase)
    write("lock.pvr", padlock(False))
    write("unlock.pvr", padlock(True))
    write("trash.pvr", trash)
    write("color_picker.pvr", pipette)
    write("merge.pvr", merge)
    write("x.pvr", cross)
    write("newROI.pvr", new_roi)
    write("resize.pvr", resize)
    write("drag.pvr", drag)


if __name__ == "__main__":
    main()
