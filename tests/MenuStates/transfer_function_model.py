"""The transfer function's colour table as numpy computes it from its points.

Usage: transfer_function_model.py '<json>'   with the json
  {"colors": [[position, r, g, b], ...], "opacities": [[position, opacity], ...]}
Prints 255 lines "r g b a": line i is sample v = i / 255 (table row 254 - i).

The rule: each list sorted by position (stable), walked as segments whose
upper point advances by at most one point per sample; before the first point
its value holds; with fewer than two points the missing ones count as 255;
a texel is w * upper + (1 - w) * lower, truncated and held within 0..255.
"""
import json
import sys

import numpy as np

f32 = np.float32


def to_byte(x):
    x = f32(x)
    if not x > 0:
        return 0
    if x >= 255:
        return 255
    return int(np.trunc(x))


def weight(v, a, b):
    span = f32(b) - f32(a)
    return (f32(v) - f32(a)) / span if span != 0 else f32(1)


def main():
    points = json.loads(sys.argv[1])
    c = sorted(points["colors"], key=lambda p: p[0])
    o = sorted(points["opacities"], key=lambda p: p[0])
    n, m = len(c), len(o)
    col = lambda k: np.array(c[k][1:4], dtype=f32) * f32(255)
    lower_c = col(0) if n >= 1 else np.full(3, 255, dtype=f32)
    upper_c = col(1) if n >= 2 else np.full(3, 255, dtype=f32)
    lower_o = f32(o[0][1]) * f32(255) if m >= 1 else f32(255)
    upper_o = f32(o[1][1]) * f32(255) if m >= 2 else f32(255)
    tc = to = 1
    step = f32(1) / f32(255)
    for i in range(255):
        v = f32(i) * step
        w = f32(0)
        if n >= 2:
            if v > f32(c[tc][0]):
                tc = min(tc + 1, n - 1)
                lower_c = upper_c
                upper_c = col(tc)
            if v > f32(c[0][0]):
                w = weight(v, c[tc - 1][0], c[tc][0])
        u = f32(0)
        if m >= 2:
            if v > f32(o[to][0]):
                to = min(to + 1, m - 1)
                lower_o = upper_o
                upper_o = f32(o[to][1]) * f32(255)
            if v > f32(o[0][0]):
                u = weight(v, o[to - 1][0], o[to][0])
        rgb = [to_byte(w * upper_c[k] + (f32(1) - w) * lower_c[k]) for k in range(3)]
        a = to_byte((f32(1) - u) * lower_o + u * upper_o)
        print(*rgb, a)


if __name__ == "__main__":
    main()
