#!/usr/bin/python3
"""Reference decodings for the image stack reader tests.

Each command writes the plane as raw bytes (rows without padding, channels
interleaved, samples in native byte order) so the C++ test can compare them
with what the engine's readers deliver.

  tiff <file> <page> <out>    the page as tifffile decodes it; 1-bit pages as 0/255
  pages <file> <out>          every page as tifffile decodes it, to <out><page>
  image <file> <out>          PNG/JPEG as PIL decodes it: palette images as RGB,
                              1-bit as 0/255, 16-bit grey as uint16; prints
                              "width height channels"
  bmpgrey <file> <out>        BMP as PIL decodes it, averaged to grey (b + g + r) // 3
  imagej <file> <slices> <channels> <frames> <xres>
                              writes an ImageJ hyperstack of uint16 with tifffile
  stack <file> <pages> <width> <height>
                              writes a multi-page uint8 TIFF with tifffile
  batch <list>                runs the commands of a file, one per line (fields
                              separated by tabs)
"""
import sys

import numpy as np
import tifffile
from PIL import Image


def raw(array, out):
    array = np.ascontiguousarray(array)
    array = array.astype(array.dtype.newbyteorder("="), copy=False)
    with open(out, "wb") as f:
        f.write(array.tobytes())


def tiff(path, page, out):
    with tifffile.TiffFile(path) as t:
        a = t.pages[int(page)].asarray()
    if a.dtype == bool:
        a = a.astype(np.uint8) * 255
    raw(a, out)


def pages(path, out):
    with tifffile.TiffFile(path) as t:
        for number, page in enumerate(t.pages):
            raw(page.asarray(), out + str(number))


def image(path, out):
    im = Image.open(path)
    im.load()
    if im.mode == "P":
        im = im.convert("RGB")
    elif im.mode == "1":
        im = im.convert("L")
    a = np.asarray(im)
    if im.mode.startswith("I"):
        a = a.astype(np.uint16)
    raw(a, out)
    channels = 1 if a.ndim == 2 else a.shape[2]
    print(im.size[0], im.size[1], channels)


def bmpgrey(path, out):
    a = np.asarray(Image.open(path).convert("RGB")).astype(np.uint32)
    raw(((a[:, :, 0] + a[:, :, 1] + a[:, :, 2]) // 3).astype(np.uint8), out)


def imagej(path, slices, channels, frames, xres):
    slices, channels, frames = int(slices), int(channels), int(frames)
    shape = (frames, slices, channels, 21, 17)
    data = (np.arange(np.prod(shape), dtype=np.uint32) * 2654435761 % 65521).astype(np.uint16)
    data = data.reshape(shape)
    tifffile.imwrite(path, data, imagej=True, resolution=(float(xres), float(xres)),
                     metadata={"axes": "TZCYX", "unit": "um"})


def stack(path, pages, width, height):
    shape = (int(pages), int(height), int(width))
    data = (np.arange(np.prod(shape), dtype=np.uint32) * 7 % 251).astype(np.uint8)
    tifffile.imwrite(path, data.reshape(shape), photometric="minisblack")


COMMANDS = {"tiff": tiff, "pages": pages, "image": image, "bmpgrey": bmpgrey, "imagej": imagej,
            "stack": stack}


def run(arguments):
    if arguments[0] == "batch":
        with open(arguments[1]) as f:
            for line in f:
                if line.strip():
                    run(line.rstrip("\n").split("\t"))
        return
    COMMANDS[arguments[0]](*arguments[1:])


if __name__ == "__main__":
    run(sys.argv[1:])
