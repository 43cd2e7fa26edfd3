#!/usr/bin/python3
"""Writes an image series with noise on a gradient texture, one plane a file.

image_series.py KIND FOLDER PREFIX COUNT WIDTH HEIGHT [--broken N] [--seed S]
KIND: tiff16 (16-bit grey TIFF through tifffile) or png8 (8-bit grey PNG
through PIL). Files are PREFIX1.ext ... PREFIXCOUNT.ext. --broken N replaces
file N (1-based) by bytes that are no image of that kind.
"""
import argparse
import os

import numpy
import tifffile
from PIL import Image


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["tiff16", "png8"])
    parser.add_argument("folder")
    parser.add_argument("prefix")
    parser.add_argument("count", type=int)
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("--broken", type=int, default=0)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    rng = numpy.random.default_rng(args.seed)
    y, x = numpy.mgrid[0:args.height, 0:args.width]
    top = 65535 if args.kind == "tiff16" else 255
    for i in range(1, args.count + 1):
        texture = (numpy.sin(x / 7.0 + i) + numpy.cos(y / 5.0 - i) + 2.0) / 4.0
        noise = rng.normal(0.0, 0.08, size=texture.shape)
        plane = numpy.clip((texture + noise) * top, 0, top)
        ext = ".tif" if args.kind == "tiff16" else ".png"
        path = os.path.join(args.folder, "%s%d%s" % (args.prefix, i, ext))
        if i == args.broken:
            with open(path, "wb") as out:
                out.write(b"II*\x00" + b"\xff" * 64 if args.kind == "tiff16" else b"\x89PNG" + b"\x00" * 64)
            continue
        if args.kind == "tiff16":
            tifffile.imwrite(path, plane.astype(numpy.uint16))
        else:
            Image.fromarray(plane.astype(numpy.uint8), mode="L").save(path)


if __name__ == "__main__":
    main()
