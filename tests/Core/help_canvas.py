"""Help pictures for the display-mode selector tests.

  help_canvas.py write <png> <width> <height>
      writes an RGB picture of that size with a pattern that differs in
      every row and column (so a flip or shift cannot pass unseen).
  help_canvas.py check <png> <raw> <canvas width> <canvas height> <x> <y>
      compares the raw RGB canvas the engine made (rows bottom-up, as the
      room's TV takes it) with the picture placed at (x, y) of a black
      canvas, computed here with numpy; prints "ok" or the first difference.
"""
import sys

import numpy as np
from PIL import Image


def pattern(width, height):
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([(x * 7) % 251, (y * 13) % 241, (x + 3 * y) % 239 + 1], axis=-1).astype(np.uint8)


def main():
    if sys.argv[1] == "write":
        _, _, path, w, h = sys.argv
        Image.fromarray(pattern(int(w), int(h)), "RGB").save(path)
        return 0
    _, _, png, raw, cw, ch, x, y = sys.argv
    cw, ch, x, y = int(cw), int(ch), int(x), int(y)
    picture = np.asarray(Image.open(png).convert("RGB"))
    # The engine turns the picture upside down for the TV (rows bottom-up).
    upright = picture[::-1]
    expected = np.zeros((ch, cw, 3), np.uint8)
    h, w = upright.shape[:2]
    expected[y:y + h, x:x + w] = upright
    got = np.fromfile(raw, np.uint8)
    if got.size != expected.size:
        print("size %d, expected %d" % (got.size, expected.size))
        return 1
    got = got.reshape(expected.shape)
    diff = np.argwhere(got != expected)
    if diff.size:
        print("first difference at row, column, channel", diff[0].tolist())
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
