#!/usr/bin/python3
"""Draws the on-screen keyboard's texture: the lower-case layout in the left
half, the upper-case layout in the right half, 12 x 4 keys each (row 0 at the
bottom), single-channel ink, written as a PVR version 3 file (R8).

Usage: make_keyboard_texture.py OUTPUT.pvr
"""
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

LOWER = " zxcvbnm,./`asdfghjkl;'\\qwertyuiop[]1234567890-="
UPPER = " ZXCVBNM<>?~ASDFGHJKL:\"|QWERTYUIOP{}!@#$%^&*()_+"
KEY = 40
HALF_W, H = 12 * KEY, 4 * KEY
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def draw_half(draw, font, layout, x0):
    for index, char in enumerate(layout):
        row, column = divmod(index, 12)
        left = x0 + column * KEY
        top = H - (row + 1) * KEY  # row 0 at the bottom of the picture
        draw.rounded_rectangle([left + 2, top + 2, left + KEY - 3, top + KEY - 3], radius=6,
                               outline=90, width=2)
        label = "\u21e7" if index == 0 else char
        draw.text((left + KEY / 2, top + KEY / 2), label, fill=255, font=font, anchor="mm")


def main():
    image = Image.new("L", (2 * HALF_W, H), 0)
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, 20)
    draw_half(draw, font, LOWER, 0)
    draw_half(draw, font, UPPER, HALF_W)
    pixel_format = ord("r") | (8 << 32)
    header = struct.pack("<IIQIIIIIIIII", 0x03525650, 0, pixel_format, 0, 0, image.height,
                         image.width, 1, 1, 1, 1, 0)
    with open(sys.argv[1], "wb") as out:
        out.write(header)
        out.write(image.tobytes())


if __name__ == "__main__":
    main()
