#!/usr/bin/python3
"""One read of a whole level into a NumPy array, in a process of its own.

  region_read_peer.py korvane <module folder> <project> X Y Z
      korvane.ReadProjectRegion of the project's finest level, (0, 0, 0) to
      (X, Y, Z), then korvane.GetRasterAsNumpyArray
  region_read_peer.py zarr <store>
      zarr-python's read of the store's array "0" into memory

Prints "seconds <s> peak_kib <resident high-water mark> array_kib <array>
digest <blake2b of the array's bytes>"; the digest is taken after the clock
stops, so that the two reads can be seen to give the same voxels.
"""
import hashlib
import resource
import sys
import time


def report(seconds, array):
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    digest = hashlib.blake2b(memoryview(array).cast("B"), digest_size=16).hexdigest()
    print("seconds %.6f peak_kib %d array_kib %d digest %s"
          % (seconds, peak, array.nbytes // 1024, digest))


def main():
    if sys.argv[1] == "korvane":
        sys.path.insert(0, sys.argv[2])
        import numpy  # noqa: F401  (loaded before the clock starts, as zarr's is)
        import korvane
        size = tuple(int(v) for v in sys.argv[4:7])
        project = korvane.OpenProject(sys.argv[3])
        level = project.GetPyramidHeight()
        start = time.perf_counter()
        region = korvane.ReadProjectRegion(project, 0, level, (0, 0, 0), size, True)
        array = korvane.GetRasterAsNumpyArray(region)
        seconds = time.perf_counter() - start
        del region
        report(seconds, array)
    else:
        import zarr
        store = zarr.open_array(zarr.DirectoryStore(sys.argv[2] + "/0"), mode="r")
        start = time.perf_counter()
        array = store[...]
        seconds = time.perf_counter() - start
        report(seconds, array)


if __name__ == "__main__":
    main()
