#!/usr/bin/python3
"""Draws the face plate of the avatar head ("vlGuyFace.pvr"): a dark visor
with a soft glow towards its rim, behind the eyes and mouth that the head
figure draws as tubes. Written as a PVR version 3 file (RGBA8).

The geometry renderer's planes map the texture's first axis along the edge
from the bottom-left corner to the top-left corner of the face and the second
axis to the right, and the texture loader puts row 0 of the file at the top
of the texture; the picture is drawn upright and turned to match.

Usage: make_face_texture.py OUTPUT.pvr
"""
import struct
import sys

import numpy as np

WIDTH, HEIGHT = 192, 128  # the face is 0.36 x 0.24 units


def face():
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    u = (x + 0.5) / WIDTH * 2.0 - 1.0  # -1 left .. 1 right
    v = 1.0 - (y + 0.5) / HEIGHT * 2.0  # -1 bottom .. 1 top
    # Distance to a rounded rectangle's rim, 0 inside the core.
    qx = np.maximum(np.abs(u) - 0.75, 0.0) / 0.25
    qy = np.maximum(np.abs(v) - 0.62, 0.0) / 0.38
    rim = np.clip(np.sqrt(qx * qx + qy * qy), 0.0, 1.0)
    base = np.array([22, 28, 40], np.float32)
    glow = np.array([90, 150, 190], np.float32)
    t = (rim ** 2)[..., None]
    rgb = base * (1.0 - t) + glow * t
    # A faint highlight across the upper left.
    shine = np.clip(1.0 - np.abs((u + v * 0.8) - 0.9) / 0.12, 0.0, 1.0) * (v > 0.2)
    rgb += (shine * 30.0)[..., None]
    rgba = np.concatenate([rgb, np.full((HEIGHT, WIDTH, 1), 255.0, np.float32)], axis=2)
    return np.clip(np.rint(rgba), 0, 255).astype(np.uint8)


def main():
    upright = face()
    # File row r, column c shows the face at right = 1 - r / rows, up = c / columns.
    turned = np.ascontiguousarray(upright[::-1, ::-1].transpose(1, 0, 2))
    rows, columns = turned.shape[:2]
    pixel_format = ord("r") | ord("g") << 8 | ord("b") << 16 | ord("a") << 24 | (8 | 8 << 8 | 8 << 16 | 8 << 24) << 32
    header = struct.pack("<IIQIIIIIIIII", 0x03525650, 0, pixel_format, 0, 0, rows, columns, 1, 1,
                         1, 1, 0)
    with open(sys.argv[1], "wb") as out:
        out.write(header)
        out.write(turned.tobytes())


if __name__ == "__main__":
    main()
