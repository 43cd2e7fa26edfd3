#!/usr/bin/python3
"""Writes the counting tool's radial-menu and prompt icons, 32 x 32 RGBA:

  resources/Textures/show.pvr, hide.pvr               an eye, open or struck out
  resources/Textures/Counting_SHOWOutsideROI.pvr,
  resources/Textures/Counting_HIDEOutsideROI.pvr      points around a box, shown
                                                      or struck out
  resources/Textures/next_icon.pvr, previous_icon.pvr arrows right and left
  resources/Textures/checkMarkCyan.pvr,
  resources/Textures/checkMarkMagenta.pvr             tick marks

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


def near_segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width


def eye(x, y):
    # Two arcs meeting at the corners, and the pupil.
    u, v = (x - 16) / 13.0, (y - 16) / 8.0
    outline = abs(u * u + v * v - 1.0) < 0.18 and abs(u) <= 1.0
    return outline or math.hypot(x - 16, y - 16) < 4.0


def struck(inside):
    return lambda x, y: inside(x, y) or near_segment(x, y, 5, 27, 27, 5, 1.4)


def box_and_points(x, y):
    edge = (9 <= x <= 23 and 9 <= y <= 23) and not (11 <= x <= 21 and 11 <= y <= 21)
    dots = any(math.hypot(x - px, y - py) < 2.2 for px, py in ((4, 4), (28, 6), (5, 27), (27, 28)))
    return edge or dots


def arrow(direction):
    def inside(x, y):
        u = x if direction > 0 else SIZE - x
        shaft = 6 <= u <= 20 and 13 <= y <= 19
        head = 18 <= u <= 27 and abs(y - 16) <= (27 - u)
        return shaft or head
    return inside


def tick(x, y):
    return near_segment(x, y, 6, 17, 13, 24, 2.2) or near_segment(x, y, 13, 24, 27, 8, 2.2)


def main():
    write("show.pvr", eye)
    write("hide.pvr", struck(eye))
    write("Counting_SHOWOutsideROI.pvr", box_and_points)
    write("Counting_HIDEOutsideROI.pvr", struck(box_and_points))
    write("next_icon.pvr", arrow(1))
    write("previous_icon.pvr", arrow(-1))
    write("checkMarkCyan.pvr", tick, (0, 220, 230))
    write("checkMarkMagenta.pvr", tick, (230, 0, 200))


if __name__ == "__main__":
    main()
