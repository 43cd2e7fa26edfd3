"""Independent statistics of a raw volume, for the GPU statistics tests.

usage: statistics_reference.py RAW DTYPE NX NY NZ CHANNELS WHAT [ARGS]
The raw file holds z, y, x, channel (C order), little-endian.
WHAT:
  hist256      normalised histogram of channel 0, one share per line; 8-bit
               values land in their own bin, 16-bit ones in round(v / 257)
  unique       the distinct values above 0 of channel 0, ascending
  bincount     voxel count per label above 0 ("label count" per line)
  coloc A B    shares: voxels above 0 in both / in A, both / in B
"""
import sys

import numpy as np


def main():
    raw, dtype, nx, ny, nz, channels, what = sys.argv[1:8]
    shape = (int(nz), int(ny), int(nx), int(channels))
    volume = np.fromfile(raw, dtype=np.dtype(dtype).newbyteorder("<")).reshape(shape)
    first = volume[..., 0]
    if what == "hist256":
        if first.dtype == np.uint8:
            counts, _ = np.histogram(first, bins=256, range=(0, 256))
        else:
            edges = (np.arange(257) - 0.5) * 257.0
            counts, _ = np.histogram(first.astype(np.float64), bins=edges)
        for share in counts / first.size:
            print(repr(float(share)))
    elif what == "unique":
        for value in np.unique(first[first > 0]):
            print(int(value))
    elif what == "bincount":
        counts = np.bincount(first.ravel().astype(np.int64))
        for label in np.nonzero(counts)[0]:
            if label > 0:
                print(int(label), int(counts[label]))
    elif what == "coloc":
        a = volume[..., int(sys.argv[8])] > 0
        b = volume[..., int(sys.argv[9])] > 0
        both = np.count_nonzero(a & b)
        print(repr(both / max(np.count_nonzero(a), 1)), repr(both / max(np.count_nonzero(b), 1)))
    else:
        sys.exit("unknown request " + what)


if __name__ == "__main__":
    main()
