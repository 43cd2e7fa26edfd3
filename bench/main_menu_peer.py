"""Thumbnails for bench/MainMenuBench, and PIL as its decoding peer.

Usage:
  main_menu_peer.py make <folder> <count>   writes <count> PNG thumbnails
      (64 x 64, noise over a gradient, like a small rendered volume) as
      thumb<i>.b64, Base64 as the library stores them
  main_menu_peer.py decode <folder> <count> decodes the same texts (Base64,
      then PNG to RGBA) in one thread and prints "thumbnails per second: N"
"""
import base64
import io
import os
import sys
import time

import numpy
from PIL import Image


def make(folder, count):
    os.makedirs(folder, exist_ok=True)
    rng = numpy.random.default_rng(74)
    y, x = numpy.mgrid[0:64, 0:64]
    for i in range(count):
        blob = numpy.exp(-(((x - 20 - i % 24) ** 2 + (y - 32) ** 2) / 180.0))
        base = numpy.stack([blob * 220, blob * (90 + i % 120), 255 - blob * 200], axis=-1)
        noisy = numpy.clip(base + rng.normal(0, 18, base.shape), 0, 255).astype(numpy.uint8)
        alpha = numpy.full((64, 64, 1), 255, numpy.uint8)
        buffer = io.BytesIO()
        Image.fromarray(numpy.concatenate([noisy, alpha], axis=-1), "RGBA").save(buffer, "PNG")
        with open(os.path.join(folder, "thumb%d.b64" % i), "wb") as out:
            out.write(base64.b64encode(buffer.getvalue()))


def decode(folder, count):
    texts = []
    for i in range(count):
        with open(os.path.join(folder, "thumb%d.b64" % i), "rb") as f:
            texts.append(f.read())
    start = time.perf_counter()
    for text in texts:
        Image.open(io.BytesIO(base64.b64decode(text))).convert("RGBA").tobytes()
    seconds = time.perf_counter() - start
    print("thumbnails per second: %.0f" % (count / seconds))


if __name__ == "__main__":
    {"make": make, "decode": decode}[sys.argv[1]](sys.argv[2], int(sys.argv[3]))
