"""Stand-in for the CT organ segmentation model.

The organ model and its weights are not bundled with Velmora. This script
takes the runner's arguments (the 4x4 transform as --a00 .. --a33, --bias,
--scale, --bitsPerPixel, --vlgBias, --pyLocation and --resultFolder) and
writes a labelled 16-bit TIFF stack "projectMask.tiff" into the result
folder, so that the runner, its arguments and the conversion into a mask can
be exercised end to end. Replace it with a script that runs the real model
on the project's volume and writes its labels in the project's geometry.

The label image's size is taken from VELMORA_ORGAN_STUB_SIZE ("x,y,z",
default 32,32,16). VELMORA_ORGAN_STUB_MODE selects a failure to exercise
the runner: "fail" exits with status 1, "hang" never ends, "empty" writes
no result.
"""

import argparse
import os
import sys
import time


def stub_labels(x, y, z):
    import numpy as np

    zz, yy, xx = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij")
    return (1 + xx // 8 + 4 * (yy // 8) + 16 * (zz // 4)).astype(np.uint16)


def main(argv):
    parser = argparse.ArgumentParser()
    for i in range(4):
        for j in range(4):
            parser.add_argument("--a%d%d" % (i, j), type=float, required=True)
    for name in ("--bias", "--scale", "--bitsPerPixel", "--vlgBias"):
        parser.add_argument(name, type=float, required=True)
    parser.add_argument("--pyLocation", required=True)
    parser.add_argument("--resultFolder", required=True)
    args = parser.parse_args(argv)

    mode = os.environ.get("VELMORA_ORGAN_STUB_MODE", "")
    if mode == "fail":
        print("organ segmentation stub: failing as asked", flush=True)
        return 1
    if mode == "hang":
        while True:
            time.sleep(1)
    if mode == "empty":
        return 0

    size = os.environ.get("VELMORA_ORGAN_STUB_SIZE", "32,32,16")
    x, y, z = (int(v) for v in size.split(","))
    import tifffile

    print("organ segmentation stub: writing %d x %d x %d labels" % (x, y, z), flush=True)
    tifffile.imwrite(os.path.join(args.resultFolder, "projectMask.tiff"), stub_labels(x, y, z))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
