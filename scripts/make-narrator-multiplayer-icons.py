#!/usr/bin/python3
"""Writes the narrator and multiplayer tools' radial-menu icons, 32 x 32 RGBA:

  resources/Textures/playIcon.pvr      a triangle pointing right
  resources/Textures/pauseIcon.pvr     two upright bars
  resources/Textures/captureIcon.pvr   a filled red disc (record)
  resources/Textures/confetti.pvr      scattered squares and streaks
  resources/Textures/micOff.pvr        a microphone struck through (mute)
  resources/Textures/micOn.pvr         a microphone (unmute)

The stop square and the slide arrows these tools also show are the lineage
and podium icons already shipped. Run again only to change them; the files
are committed.
"""
import math
import os
import runpy
import types

HERE = os.path.dirname(os.path.abspath(__file__))
# The counting icons' writer and shapes, run as a library (its own icons are
# not written again).
icons = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "make-counting-icons.py")))


def play(x, y):
    # The right-pointing triangle (8, 6) (8, 26) (26, 16).
    if x < 8 or x > 26:
        return False
    half = 10.0 * (26 - x) / 18.0
    return abs(y - 16) <= half


def pause(x, y):
    return 6 <= y <= 26 and (8 <= x <= 13 or 19 <= x <= 24)


def disc(x, y):
    return math.hypot(x - 16, y - 16) <= 10


def confetti(x, y):
    squares = [(6, 7), (20, 5), (12, 14), (24, 17), (7, 22), (17, 25)]
    if any(abs(x - a) <= 2 and abs(y - b) <= 2 for a, b in squares):
        return True
    streaks = [((14, 4), (10, 9)), ((27, 9), (24, 12)), ((4, 14), (8, 16)), ((22, 24), (27, 28))]
    return any(icons.near_segment(x, y, a[0], a[1], b[0], b[1], 1.0) for a, b in streaks)


def microphone(x, y):
    head = (abs(x - 16) <= 4 and 6 <= y <= 18) or math.hypot(x - 16, y - 6) <= 4 or \
        math.hypot(x - 16, y - 18) <= 4
    cup = abs(math.hypot(x - 16, y - 16) - 8) <= 1.1 and y >= 16
    stem = abs(x - 16) <= 1 and 24 <= y <= 28
    foot = abs(y - 28) <= 1 and abs(x - 16) <= 5
    return head or cup or stem or foot


if __name__ == "__main__":
    icons.write("playIcon.pvr", play)
    icons.write("pauseIcon.pvr", pause)
    icons.write("captureIcon.pvr", disc, (220, 40, 40))
    icons.write("confetti.pvr", confetti, (240, 190, 60))
    icons.write("micOff.pvr", icons.struck(microphone))
    icons.write("micOn.pvr", microphone)
