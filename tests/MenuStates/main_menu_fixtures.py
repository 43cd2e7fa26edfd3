"""Thumbnails for the main-menu tests, drawn with PIL.

Usage: main_menu_fixtures.py <folder>

Writes, for each picture NAME: NAME.b64 (the PNG as `base64 -w0` writes it)
and NAME.rgba (PIL's decoding of that PNG: RGBA rows from the top), plus
huge.b64 (a PNG whose header declares 20000 x 20000 and carries no pixels)
big.b64 (5000 x 5000, the same), and text.b64 (Base64 of bytes that are no picture).
"""
import base64
import io
import os
import struct
import sys
import zlib

from PIL import Image, ImageDraw


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def picture(folder, name, size, colour, mode):
    image = Image.new(mode, size, colour)
    draw = ImageDraw.Draw(image)
    # Texture: a diagonal and a box, so rows and columns are all different.
    draw.line((0, 0, size[0] - 1, size[1] - 1), fill=(255, 255, 255) if mode == "RGB" else (255, 255, 255, 200), width=3)
    draw.rectangle((size[0] // 4, size[1] // 3, size[0] // 2, size[1] // 2), outline=(10, 200, 30) if mode == "RGB" else (10, 200, 30, 90))
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    png = buffer.getvalue()
    write(folder, name + ".b64", base64.b64encode(png))
    decoded = Image.open(io.BytesIO(png)).convert("RGBA")
    write(folder, name + ".rgba", decoded.tobytes())


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    picture(folder, "apple", (48, 40), (200, 30, 40), "RGB")
    picture(folder, "banana", (32, 32), (230, 210, 40, 255), "RGBA")
    picture(folder, "cherry", (20, 36), (120, 20, 90, 128), "RGBA")
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 20000, 8, 6, 0, 0, 0))
    huge = b"\x89PNG\r\n\x1a\n" + header + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")
    write(folder, "huge.b64", base64.b64encode(huge))
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", 5000, 5000, 8, 6, 0, 0, 0))
    big = b"\x89PNG\r\n\x1a\n" + header + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")
    write(folder, "big.b64", base64.b64encode(big))
    write(folder, "text.b64", base64.b64encode(b"these bytes are no picture at all"))


if __name__ == "__main__":
    main()
