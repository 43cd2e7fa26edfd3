"""Inputs for the conversion tests, written with other programs'
libraries. Voxels carry texture and noise from a fixed integer hash, so that
bricks compress as real ones do and every run writes the same files.

  conversion_fixtures.py stack <path>      uint16 multi-page TIFF, 300 x 260 x 70 (tifffile)
  conversion_fixtures.py zarr <folder>     two-channel uint16 OME-Zarr, 200 x 180 x 90,
                                                 chunks 64 x 64 x 32 (zarr-python)
  conversion_fixtures.py zarrchunks <folder> <x> <y> <z> <chunk x> <chunk y> <chunk z>
                                                 one-channel uint16 OME-Zarr of that size and
                                                 chunk shape (zarr-python)
  conversion_fixtures.py zarrdamaged <folder> <chunk key> (the arguments of zarrchunks)
                                                 the same, with that chunk's file overwritten
                                                 by bytes that do not decode
  conversion_fixtures.py zarrblocks <folder> <chunk key> <damage>
                                                 one-channel uint16 OME-Zarr of 256 x 256 x 128
                                                 in chunks of 32 x 64 x 128 (zarr-python), whose
                                                 blosc blocks are 64 planes deep; that chunk
                                                 damaged: "none", "header" (a decoded size
                                                 that is not the chunk's), "first" or "second"
                                                 (the first or second block does not decode),
                                                 "truncated" (the file cut to half)
  conversion_fixtures.py nifti <path>      int16 NIfTI-1, gzip, 150 x 140 x 100 (nibabel)
  conversion_fixtures.py damaged <path> <x> <y> <z> <page>
                                                 uint16 multi-page TIFF (tifffile) whose page
                                                 <page> is cut short: its last strip holds
                                                 half the bytes its rows need
"""
import sys

import numpy as np


def textured(nx, ny, nz, seed):
    z, y, x = np.mgrid[0:nz, 0:ny, 0:nx].astype(np.int64)
    smooth = 600 + 400 * np.sin(x / 17.0) * np.cos(y / 13.0) + 300 * np.sin((x + y + 2 * z) / 29.0)
    noise = ((x * 73856093) ^ (y * 19349663) ^ (z * 83492791) ^ seed) & 63
    return (smooth.astype(np.int64) + noise).astype(np.uint16)


def main(argv):
    command = argv[1]
    if command == "stack":
        import tifffile
        tifffile.imwrite(argv[2], textured(300, 260, 70, 1), photometric="minisblack")
    elif command == "zarr":
        import numcodecs
        import zarr
        data = np.stack([textured(200, 180, 90, 2), textured(200, 180, 90, 3) // 3])
        root = zarr.open_group(zarr.DirectoryStore(argv[2]), mode="w")
        root.create_dataset("0", data=data, chunks=(1, 32, 64, 64),
                            compressor=numcodecs.Blosc(cname="lz4", shuffle=1))
        axes = [{"name": "c", "type": "channel"}] + [
            {"name": n, "type": "space", "unit": "micrometer"} for n in "zyx"]
        datasets = [{"path": "0", "coordinateTransformations": [
            {"type": "scale", "scale": [1.0, 2.0, 0.5, 0.5]}]}]
        root.attrs["multiscales"] = [{"version": "0.4", "axes": axes, "datasets": datasets}]
    elif command in ("zarrchunks", "zarrdamaged"):
        import numcodecs
        import zarr
        damaged = argv.pop(3) if command == "zarrdamaged" else None
        nx, ny, nz, cx, cy, cz = map(int, argv[3:9])
        root = zarr.open_group(zarr.DirectoryStore(argv[2]), mode="w")
        root.create_dataset("0", data=textured(nx, ny, nz, 6), chunks=(cz, cy, cx),
                            compressor=numcodecs.Blosc(cname="lz4", shuffle=1))
        axes = [{"name": n, "type": "space", "unit": "micrometer"} for n in "zyx"]
        datasets = [{"path": "0", "coordinateTransformations": [
            {"type": "scale", "scale": [1.0, 0.5, 0.5]}]}]
        root.attrs["multiscales"] = [{"version": "0.4", "axes": axes, "datasets": datasets}]
        if damaged:
            # A blosc header that promises more than the chunk, then noise.
            with open(argv[2] + "/0/" + damaged, "r+b") as f:
                f.seek(16)
                f.write(bytes((i * 37 + 11) & 255 for i in range(4096)))
    elif command == "zarrblocks":
        import struct
        import numcodecs
        import zarr
        folder, key, damage = argv[2], argv[3], argv[4]
        root = zarr.open_group(zarr.DirectoryStore(folder), mode="w")
        root.create_dataset("0", data=textured(256, 256, 128, 7), chunks=(128, 64, 32),
                            compressor=numcodecs.Blosc(cname="lz4", shuffle=1))
        axes = [{"name": n, "type": "space", "unit": "micrometer"} for n in "zyx"]
        root.attrs["multiscales"] = [{"version": "0.4", "axes": axes, "datasets": [{"path": "0"}]}]
        path = folder + "/0/" + key
        with open(path, "rb") as f:
            data = bytearray(f.read())
        nbytes, blocksize = struct.unpack_from("<i", data, 4)[0], struct.unpack_from("<i", data, 8)[0]
        if blocksize != 64 * 64 * 32 * 2:
            raise SystemExit("blosc chose blocks of %d bytes" % blocksize)
        if damage == "header":
            struct.pack_into("<i", data, 4, nbytes + 2)
        elif damage in ("first", "second"):
            # The block's first part claims one byte fewer than it holds.
            start = struct.unpack_from("<i", data, 16 + 4 * (0 if damage == "first" else 1))[0]
            struct.pack_into("<i", data, start, struct.unpack_from("<i", data, start)[0] - 1)
        elif damage == "truncated":
            data = data[:len(data) // 2]
        elif damage != "none":
            raise SystemExit("unknown damage " + damage)
        with open(path, "wb") as f:
            f.write(data)
    elif command == "nifti":
        import nibabel
        data = np.transpose(textured(150, 140, 100, 4), (2, 1, 0)).astype(np.int16)
        image = nibabel.Nifti1Image(data, np.diag([0.5, 0.5, 2.0, 1.0]))
        image.header.set_xyzt_units("mm")
        nibabel.save(image, argv[2])
    elif command == "damaged":
        import tifffile
        nx, ny, nz, page = map(int, argv[3:7])
        volume = textured(nx, ny, nz, 5)
        # One series per page, so that every page has byte counts of its own.
        with tifffile.TiffWriter(argv[2]) as writer:
            for plane in volume:
                writer.write(plane, photometric="minisblack", rowsperstrip=16, contiguous=False)
        with tifffile.TiffFile(argv[2]) as tif:
            tif.pages.useframes = False
            tag = tif.pages[page].tags["StripByteCounts"]
            counts = list(tag.value)
            width = tag.valuebytecount // tag.count
            where = tag.valueoffset + width * (len(counts) - 1)
        # The page's last strip is cut to half its bytes: its last rows are
        # missing, as in a file cut short while it was written.
        with open(argv[2], "r+b") as f:
            f.seek(where)
            f.write(int(counts[-1] // 2).to_bytes(width, "little"))
    else:
        print("unknown command " + command, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
