"""Fixtures and an independent reference for the mask statistics tests.

make DIR FRAMES CHANNELS X Y Z
    Writes DIR/image_tN.tif (ImageJ hyperstacks ZCYX, uint16, voxel size 2)
    and DIR/labels_tN.tif (uint16) for N < FRAMES, and DIR/labels.npy /
    DIR/image.npy holding the same arrays (T, Z, Y, X) and (T, Z, C, Y, X).
    The labels: about 60 overlapping ellipsoids (touching labels), one cut
    by the volume's lower x face and one isolated single voxel.

check DIR RESULTS VX VY VZ BX BY BZ
    Compares the records the engine wrote to RESULTS (one line per record:
    t id count volume area cx cy cz channels then min max sum mean var per
    channel) with numpy/scipy on the same arrays and, for labels whose
    surface lies inside one block and away from the region's faces, with
    the area of vtkDiscreteMarchingCubes (vtkMassProperties). Prints every
    mismatch and exits 1 when there is one.
"""

import sys

import numpy as np
import tifffile
from scipy import ndimage

SINGLE = 60  # the isolated single-voxel label
CUT = 59  # the label cut by the lower x face


def make(folder, frames, channels, shape):
    x, y, z = shape
    rng = np.random.default_rng(98)
    labels = np.zeros((frames, z, y, x), np.uint16)
    image = np.zeros((frames, z, channels, y, x), np.uint16)
    zz, yy, xx = np.mgrid[0:z, 0:y, 0:x]
    for t in range(frames):
        lab = labels[t]
        for g in range(1, CUT):
            c = rng.uniform([3, 3, 3], [x - 4, y - 4, z - 4])
            r = rng.uniform(2.0, 6.0, 3)
            inside = ((xx - c[0]) / r[0]) ** 2 + ((yy - c[1]) / r[1]) ** 2 + ((zz - c[2]) / r[2]) ** 2 <= 1
            lab[inside] = g
        inside = (xx / 5.0) ** 2 + ((yy - y / 2 - t) / 6.0) ** 2 + ((zz - z / 2) / 4.0) ** 2 <= 1
        lab[inside] = CUT
        sx, sy, sz = x - 12 + t, 8, z - 8
        lab[sz - 1 : sz + 2, sy - 1 : sy + 2, sx - 1 : sx + 2] = 0
        lab[sz, sy, sx] = SINGLE
        image[t] = rng.integers(0, 60000, (z, channels, y, x), dtype=np.uint16)
        tifffile.imwrite(
            f"{folder}/image_t{t}.tif",
            image[t],
            imagej=True,
            resolution=(0.5, 0.5),
            metadata={"axes": "ZCYX", "spacing": 2.0, "unit": "um"},
        )
        tifffile.imwrite(f"{folder}/labels_t{t}.tif", lab, photometric="minisblack")
    np.save(f"{folder}/labels.npy", labels)
    np.save(f"{folder}/image.npy", image)


def vtk_area(mask, spacing):
    import vtk
    from vtk.util import numpy_support

    padded = np.pad(mask.astype(np.uint8), 2)
    data = vtk.vtkImageData()
    data.SetDimensions(padded.shape[2], padded.shape[1], padded.shape[0])
    data.SetSpacing(*spacing)
    array = numpy_support.numpy_to_vtk(padded.ravel(), deep=True, array_type=vtk.VTK_UNSIGNED_CHAR)
    data.GetPointData().SetScalars(array)
    mc = vtk.vtkDiscreteMarchingCubes()
    mc.SetInputData(data)
    mc.SetValue(0, 1)
    mc.Update()
    props = vtk.vtkMassProperties()
    props.SetInputConnection(mc.GetOutputPort())
    props.Update()
    return props.GetSurfaceArea()


def close(a, b, rel):
    return abs(a - b) <= rel * max(1.0, abs(a), abs(b))


def check(folder, results, spacing, block):
    labels = np.load(f"{folder}/labels.npy")
    image = np.load(f"{folder}/image.npy")
    frames, z, y, x = labels.shape
    channels = image.shape[2]
    size = np.array([x, y, z], float)
    centre = (size - 1) * 0.5
    voxel = spacing[0] * spacing[1] * spacing[2]
    got = {}
    for line in open(results):
        f = line.split()
        got[(int(f[0]), int(f[1]))] = [float(v) for v in f[2:]]
    bad = []
    areas_checked = 0
    for t in range(frames):
        lab = labels[t].astype(np.int64)
        counts = np.bincount(lab.ravel())
        ids = [int(i) for i in np.nonzero(counts)[0]]
        expected_keys = {(t, i) for i in ids}
        keys = {k for k in got if k[0] == t and got[k][0] > 0}
        if expected_keys != keys:
            bad.append(f"t{t}: labels differ: missing {sorted(expected_keys - keys)[:5]} extra {sorted(keys - expected_keys)[:5]}")
        com = ndimage.center_of_mass(np.ones_like(lab), lab, ids)
        for n, i in enumerate(ids):
            if (t, i) not in got:
                continue
            r = got[(t, i)]
            count, volume, area, cx, cy, cz, nch = r[0], r[1], r[2], r[3], r[4], r[5], int(r[6])
            if count != counts[i]:
                bad.append(f"t{t} label {i}: count {count} != {counts[i]}")
            if not close(volume, counts[i] * voxel, 1e-9):
                bad.append(f"t{t} label {i}: volume {volume} != {counts[i] * voxel}")
            want = np.array(com[n])[::-1] - centre  # (x, y, z) from the region centre
            for axis, value in enumerate((cx, cy, cz)):
                if not close(value, want[axis], 1e-9):
                    bad.append(f"t{t} label {i}: centroid[{axis}] {value} != {want[axis]}")
            if nch != channels:
                bad.append(f"t{t} label {i}: {nch} channels")
            for c in range(channels):
                img = image[t][:, c].astype(np.float64)
                mn, mx, sm, mean, var = r[7 + 5 * c : 12 + 5 * c]
                sel = img[lab == i]
                want_mean = ndimage.mean(img, lab, i)
                n_ = counts[i]
                want_var = ndimage.variance(img, lab, i) * n_ / (n_ - 1) if n_ > 1 else 0.0
                checks = (
                    ("min", mn, sel.min()),
                    ("max", mx, sel.max()),
                    ("sum", sm, sel.sum()),
                    ("mean", mean, want_mean),
                    ("variance", var, want_var),
                )
                for what, value, want_value in checks:
                    if not close(value, want_value, 1e-9):
                        bad.append(f"t{t} label {i} ch{c}: {what} {value} != {want_value}")
            if i == 0:
                continue
            where = np.nonzero(lab == i)
            lo = np.array([where[2].min(), where[1].min(), where[0].min()])
            hi = np.array([where[2].max(), where[1].max(), where[0].max()])
            # Cells anchored from lo - 1 to hi must neither reach into the
            # next block nor touch a face of the region.
            inside = np.all(lo >= 1) and np.all(hi <= np.array([x, y, z]) - 2)
            for axis in range(3):
                for a in range(lo[axis] - 1, hi[axis] + 1):
                    if (a + 1) % block[axis] == 0:
                        inside = False
            if i == SINGLE:
                want_area = np.sqrt(3.0) * spacing[0] * spacing[1]
                if not close(area, want_area, 1e-6):
                    bad.append(f"t{t} single voxel: area {area} != {want_area}")
            if not inside:
                continue
            sub = lab[lo[2] - 1 : hi[2] + 2, lo[1] - 1 : hi[1] + 2, lo[0] - 1 : hi[0] + 2] == i
            want_area = vtk_area(sub, spacing)
            areas_checked += 1
            if not close(area, want_area, 1e-3):
                bad.append(f"t{t} label {i}: area {area} != vtk {want_area}")
    for line in bad:
        print(line)
    print(f"areas checked: {areas_checked}")
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), tuple(int(v) for v in sys.argv[5:8]))
    else:
        spacing = tuple(float(v) for v in sys.argv[4:7])
        block = tuple(int(v) for v in sys.argv[7:10])
        sys.exit(check(sys.argv[2], sys.argv[3], spacing, block))
