#!/usr/bin/python3
"""Slides for the cloud slide tests, made and checked with numpy and PIL.

  slide_fixtures.py make DIR
      Writes DIR/answers.json for slide_service_fake.py: one RGB slide
      "WxH.png" (random pixels, seeded) for each size of the padding table,
      "dotdot.png" and "subdir.png" (answers naming "..\\x.png" and
      "sub/x.png"), "text.png" (not a
      PNG), "bad64.png" (bad Base64), "nodata.png" (no "data"), "huge.png"
      (a 20000 x 20000 header) and "grey16.png" (16-bit grey), and the
      slides' pixels as DIR/WxH.npy.
  slide_fixtures.py check NPY RAW W H X Y
      RAW holds a canvas of W x H RGB pixels (rows bottom-up as the engine
      keeps them, unpadded). Exits 0 when it is zero except for the slide,
      flipped vertically, at (X, Y); else prints the first difference.
"""
import base64
import io
import json
import struct
import sys
import zlib

import numpy as np
from PIL import Image

SIZES = [(300, 100), (7, 3), (100, 100), (600, 400), (101, 100)]


def png_bytes(array, mode):
    out = io.BytesIO()
    Image.fromarray(array, mode).save(out, format="PNG")
    return out.getvalue()


def answer(data_bytes, name, status=200, content="application/json", extra=None):
    body = {"data": base64.b64encode(data_bytes).decode(), "fileName": name}
    if extra is not None:
        body = extra
    return {"status": status, "body": json.dumps(body), "type": content}


def make(folder):
    rng = np.random.default_rng(145)
    answers = {}
    for w, h in SIZES:
        pixels = rng.integers(1, 256, size=(h, w, 3), dtype=np.uint8)
        np.save("%s/%dx%d.npy" % (folder, w, h), pixels)
        answers["%dx%d.png" % (w, h)] = answer(png_bytes(pixels, "RGB"), "%dx%d.png" % (w, h))
    small = rng.integers(1, 256, size=(2, 3, 3), dtype=np.uint8)
    np.save("%s/x.npy" % folder, small)
    answers["dotdot.png"] = answer(png_bytes(small, "RGB"), "..\\x.png")
    answers["subdir.png"] = answer(png_bytes(small, "RGB"), "sub/x.png")
    answers["text.png"] = answer(b"this is no picture, only text\n", "text.png")
    answers["bad64.png"] = {"status": 200, "type": "application/json",
                            "body": json.dumps({"data": "iVBORw0K*GgoAAAA", "fileName": "bad64.png"})}
    answers["nodata.png"] = {"status": 200, "type": "application/json",
                             "body": json.dumps({"fileName": "nodata.png"})}
    header = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(
        ">IIBBBBB", 20000, 20000, 8, 2, 0, 0, 0)
    header += struct.pack(">I", zlib.crc32(header[12:]) & 0xffffffff)
    answers["huge.png"] = answer(header + b"\x00" * 64, "huge.png")
    grey = (rng.integers(0, 65535, size=(4, 6))).astype(np.uint16)
    out = io.BytesIO()
    Image.fromarray(grey, "I;16").save(out, format="PNG")
    answers["grey16.png"] = answer(out.getvalue(), "grey16.png")
    answers["plain.png"] = {"status": 200, "type": "text/plain",
                            "body": answers["7x3.png"]["body"]}
    with open("%s/answers.json" % folder, "w") as f:
        json.dump(answers, f)


def check(npy, raw, w, h, x, y):
    slide = np.load(npy)
    canvas = np.fromfile(raw, dtype=np.uint8)
    if canvas.size != w * h * 3:
        print("canvas holds %d bytes, not %d" % (canvas.size, w * h * 3))
        return 1
    # Row 0 of the raster is the bottom row of the picture it shows.
    canvas = canvas.reshape(h, w, 3)
    expected = np.zeros((h, w, 3), dtype=np.uint8)
    sh, sw = slide.shape[:2]
    expected[y:y + sh, x:x + sw] = slide[::-1]
    if not np.array_equal(canvas, expected):
        where = np.argwhere(canvas != expected)[0]
        print("first difference at row %d column %d: %s, expected %s" % (
            where[0], where[1], canvas[where[0], where[1]], expected[where[0], where[1]]))
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3], *map(int, sys.argv[4:8])))
