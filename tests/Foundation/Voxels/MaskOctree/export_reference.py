"""Fixtures and checks of the mask octree tests.

make DIR FRAMES X Y Z
    Writes DIR/image_tN.tif (ImageJ hyperstacks ZCYX, uint16, 2 channels) and
    DIR/labels_tN.tif (uint16) for N < FRAMES, and DIR/labels.npy and
    DIR/image.npy (T, Z, Y, X) and (T, Z, C, Y, X). Label 1 touches the lower
    x plane, label 2 only the upper faces; the rest are blocks of ids.

check DIR EXPORT NAME CHANNELS STEREOLOGY [VX,VY,VZ]
    Reads every file of EXPORT/Mask and EXPORT/Image with tifffile and
    compares it with the arrays: mask files uint16 equal to the labels (labels
    on the lower planes written as 0 when STEREOLOGY is 1), image files with
    the channels listed (comma-separated, "-" for none). With a voxel size,
    every file must carry it as ImageJ readers take it: the X and Y
    resolution tags and the description's spacing and unit; and a sample
    beyond the grey or colour ones must be declared in ExtraSamples. Prints
    the file names, then "ok" or the differences.
"""

import os
import sys

import numpy as np
import tifffile


def labels_of(frames, x, y, z):
    zz, yy, xx = np.mgrid[0:z, 0:y, 0:x]
    out = np.zeros((frames, z, y, x), np.uint16)
    for t in range(frames):
        lab = (3 + (xx // 7) + 11 * (yy // 5) + 97 * (zz // 2) + 5 * t).astype(np.uint16)
        lab[(xx < 3) & (yy < 4)] = 1
        lab[(xx >= x - 2) & (yy >= y - 2) & (zz >= z - 1)] = 2
        out[t] = lab
    return out


def make(folder, frames, x, y, z):
    labels = labels_of(frames, x, y, z)
    zz, cc, yy, xx = np.mgrid[0:z, 0:2, 0:y, 0:x]
    image = np.zeros((frames, z, 2, y, x), np.uint16)
    for t in range(frames):
        image[t] = (xx * 3 + yy * 5 + zz * 7 + cc * 1000 + t * 333).astype(np.uint16)
        tifffile.imwrite(f"{folder}/image_t{t}.tif", image[t], imagej=True, metadata={"axes": "ZCYX"})
        tifffile.imwrite(f"{folder}/labels_t{t}.tif", labels[t], photometric="minisblack")
    np.save(f"{folder}/labels.npy", labels)
    np.save(f"{folder}/image.npy", image)


def scale_faults(path, voxel):
    faults = []
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        for tag, want in (("XResolution", voxel[0]), ("YResolution", voxel[1])):
            if tag not in page.tags:
                faults.append(f"{path}: no {tag}")
                continue
            num, den = page.tags[tag].value
            if abs(den / num - want) > 1e-5 * want:
                faults.append(f"{path}: {tag} gives {den / num}, want {want}")
        meta = tif.imagej_metadata or {}
        if abs(float(meta.get("spacing", 0)) - voxel[2]) > 1e-6 * voxel[2] or meta.get("unit") != "micron":
            faults.append(f"{path}: ImageJ description {meta}")
        extra = page.samplesperpixel - (3 if page.photometric == 2 else 1)
        declared = len(page.tags["ExtraSamples"].value) if "ExtraSamples" in page.tags else 0
        if extra != declared:
            faults.append(f"{path}: {page.samplesperpixel} samples, {declared} declared extra")
    return faults


def check(folder, export, name, channels, stereology, voxel=None):
    labels = np.load(f"{folder}/labels.npy")
    image = np.load(f"{folder}/image.npy")
    frames = labels.shape[0]
    bad = []
    series = frames > 1
    if stereology:
        lower = np.concatenate([labels[0][:, :, 0].ravel(), labels[0][:, 0, :].ravel(), labels[0][0].ravel()])
        excluded = set(int(v) for v in np.unique(lower) if v != 0)
        labels = labels.copy()
        for v in excluded:
            labels[labels == v] = 0
    mask_dir = os.path.join(export, "Mask")
    image_dir = os.path.join(export, "Image")
    names = sorted(os.listdir(mask_dir)) if os.path.isdir(mask_dir) else []
    images = sorted(os.listdir(image_dir)) if os.path.isdir(image_dir) else []
    print(" ".join(names))
    print(" ".join(images))
    count = frames if series else labels.shape[1]
    for i in range(count if names else 0):
        path = os.path.join(mask_dir, f"{name}_{'T' if series else 'Z'}-{i:05d}.tiff")
        with tifffile.TiffFile(path) as tif:
            pages = [p.asarray() for p in tif.pages]
        want = labels[i] if series else labels[0][i : i + 1]
        got = np.stack(pages)
        if got.dtype != np.uint16 or got.shape != want.shape or not np.array_equal(got, want):
            bad.append(f"{path}: {got.dtype} {got.shape} differs from {want.shape}")
    chans = [] if channels == "-" else [int(c) for c in channels.split(",")]
    for i in range(count if images else 0):
        path = os.path.join(image_dir, f"{name}_C-1_Z-{i:05d}.tiff")
        with tifffile.TiffFile(path) as tif:
            samples = tif.pages[0].samplesperpixel
            got = np.stack([p.asarray() for p in tif.pages])
        want = image[i] if series else image[0][i : i + 1]  # (Z, C, Y, X)
        want = want[:, chans]
        want = np.moveaxis(want, 1, -1)
        if len(chans) == 1:
            want = want[..., 0]
        if samples != len(chans) or got.dtype != np.uint16 or not np.array_equal(got, want):
            bad.append(f"{path}: {samples} samples {got.dtype} {got.shape}, want {want.shape}")
    if voxel:
        for sub, files in (("Mask", names), ("Image", images)):
            for f in files:
                bad += scale_faults(os.path.join(export, sub, f), voxel)
    print("\n".join(bad) if bad else "ok")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    else:
        voxel = [float(v) for v in sys.argv[7].split(",")] if len(sys.argv) > 7 else None
        check(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6] == "1", voxel)
