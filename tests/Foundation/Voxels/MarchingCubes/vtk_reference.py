"""Independent surface of a volume by VTK's marching cubes, compared with ours.

Usage: vtk_reference.py VOLUME.raw NX NY NZ DTYPE MODE OURS_STEM [LABELS...] [--no-hausdorff]
  DTYPE: uint8 or uint16; MODE: iso (vtkMarchingCubes at 0.5) or labels
  (vtkDiscreteMarchingCubes over the given labels). OURS_STEM.pos holds our
  float32 positions, OURS_STEM.tri our uint64 triangles (all labels together).
Prints key=value lines: vertex counts, the size of the symmetric difference of
the two vertex sets (ours shifted by -0.5 voxel), triangle counts and the
symmetric Hausdorff distance of densely sampled surfaces.
"""
import sys

import numpy as np
from scipy.spatial import cKDTree
import vtk
from vtk.util import numpy_support


def sample(p, t, step):
    a, b, c = p[t[:, 0]], p[t[:, 1]], p[t[:, 2]]
    longest = np.max(np.stack([np.linalg.norm(b - a, axis=1), np.linalg.norm(c - a, axis=1),
                               np.linalg.norm(c - b, axis=1)]), axis=0)
    steps = np.maximum(1, np.ceil(longest / step)).astype(int)
    out = [p]
    for n in np.unique(steps):
        sel = np.where(steps == n)[0]
        for i in range(n + 1):
            for j in range(n + 1 - i):
                u, v = i / n, j / n
                out.append(a[sel] + u * (b[sel] - a[sel]) + v * (c[sel] - a[sel]))
    return np.concatenate(out)


def main():
    path, nx, ny, nz, dtype, mode, ours = sys.argv[1:8]
    nx, ny, nz = int(nx), int(ny), int(nz)
    rest = sys.argv[8:]
    hausdorff = '--no-hausdorff' not in rest
    labels = [int(v) for v in rest if v != '--no-hausdorff']
    data = np.fromfile(path, dtype=np.dtype(dtype)).reshape(nz, ny, nx)

    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, nz)
    scalars = numpy_support.numpy_to_vtk(data.ravel(), deep=True)
    image.GetPointData().SetScalars(scalars)

    if mode == 'iso':
        mc = vtk.vtkMarchingCubes()
        mc.SetValue(0, 0.5)
    else:
        mc = vtk.vtkDiscreteMarchingCubes()
        for i, label in enumerate(labels):
            mc.SetValue(i, label)
    mc.SetInputData(image)
    mc.ComputeNormalsOff()
    mc.ComputeGradientsOff()
    mc.ComputeScalarsOff()
    mc.Update()
    poly = mc.GetOutput()
    vp = numpy_support.vtk_to_numpy(poly.GetPoints().GetData()).astype(np.float64)
    polys = numpy_support.vtk_to_numpy(poly.GetPolys().GetConnectivityArray()).reshape(-1, 3)

    op = np.fromfile(ours + '.pos', dtype=np.float32).reshape(-1, 3).astype(np.float64) - 0.5
    ot = np.fromfile(ours + '.tri', dtype=np.uint64).reshape(-1, 3).astype(np.int64)

    def keys(p):
        return set(map(tuple, np.rint(p * 2).astype(np.int64)))

    vk, ok = keys(vp), keys(op)
    print('vtk_vertices=%d' % len(vk))
    print('our_vertices=%d' % len(ok))
    print('vertex_difference=%d' % len(vk ^ ok))
    print('vtk_triangles=%d' % len(polys))
    print('our_triangles=%d' % len(ot))
    if hausdorff and len(polys) and len(ot):
        sv, so = sample(vp, polys, 0.15), sample(op, ot, 0.15)
        d = max(cKDTree(so).query(sv)[0].max(), cKDTree(sv).query(so)[0].max())
        print('hausdorff=%.6f' % d)


if __name__ == '__main__':
    main()
