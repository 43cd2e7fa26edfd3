"""Peer of the meshing benchmark: VTK's flying edges and quadric decimation
on the same inputs, timed in this process (median of several runs).

  reference_meshing.py iso STACK.tif THREADS RUNS
  reference_meshing.py labels STACK.tif THREADS RUNS
  reference_meshing.py decimate ORIGINAL_STEM OURS_STEM THREADS
      (stems name .pos float32 xyz and .tri uint64 triangles; prints VTK's
      decimation time and both simplified surfaces' Hausdorff distances to
      the original)

Prints key=value lines.
"""
import sys
import time

import numpy as np
import tifffile
import vtk
from vtk.util import numpy_support


def image_from(volume):
    nz, ny, nx = volume.shape
    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, nz)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(volume.ravel(), deep=True))
    return image


def time_filter(make, runs):
    times, cpu = [], []
    out = None
    for _ in range(runs):
        f = make()
        start, cpu_start = time.perf_counter(), time.process_time()
        f.Update()
        times.append(time.perf_counter() - start)
        cpu.append(time.process_time() - cpu_start)
        out = f.GetOutput()
    return sorted(times)[len(times) // 2], sorted(cpu)[len(cpu) // 2], out


def load(stem):
    p = np.fromfile(stem + '.pos', dtype=np.float32).reshape(-1, 3).astype(np.float64)
    t = np.fromfile(stem + '.tri', dtype=np.uint64).reshape(-1, 3).astype(np.int64)
    return p, t


def sample(p, t, step):
    a, b, c = p[t[:, 0]], p[t[:, 1]], p[t[:, 2]]
    longest = np.max(np.stack([np.linalg.norm(b - a, axis=1), np.linalg.norm(c - a, axis=1),
                               np.linalg.norm(c - b, axis=1)]), axis=0)
    steps = np.maximum(1, np.ceil(longest / step)).astype(int)
    # Only points on triangles: a point no triangle uses is not surface.
    out = []
    for n in np.unique(steps):
        sel = np.where(steps == n)[0]
        for i in range(n + 1):
            for j in range(n + 1 - i):
                out.append(a[sel] + (i / n) * (b[sel] - a[sel]) + (j / n) * (c[sel] - a[sel]))
    return np.concatenate(out)


def hausdorff(pa, ta, pb, tb, step):
    """Symmetric Hausdorff distance and the 99.9th percentile of the
    distances of both samplings (the maximum alone is set by a few open
    fragments at the volume's border)."""
    from scipy.spatial import cKDTree
    sa, sb = sample(pa, ta, step), sample(pb, tb, step)
    d = np.concatenate([cKDTree(sb).query(sa, workers=-1)[0], cKDTree(sa).query(sb, workers=-1)[0]])
    return d.max(), np.percentile(d, 99.9)


def main():
    mode = sys.argv[1]
    if mode in ('iso', 'labels'):
        threads, runs = int(sys.argv[3]), int(sys.argv[4])
        vtk.vtkSMPTools.Initialize(threads)
        volume = np.ascontiguousarray(tifffile.imread(sys.argv[2]))
        image = image_from(volume)

        def make():
            if mode == 'iso':
                f = vtk.vtkFlyingEdges3D()
                f.SetValue(0, 0.5)
            else:
                f = vtk.vtkDiscreteFlyingEdges3D()
                f.SetValue(0, 1)
                f.SetValue(1, 2)
            f.SetInputData(image)
            f.ComputeNormalsOff()
            f.ComputeGradientsOff()
            f.ComputeScalarsOff()
            return f

        seconds, cpu, out = time_filter(make, runs)
        print('threads=%d' % vtk.vtkSMPTools.GetEstimatedNumberOfThreads())
        print('ms=%.3f' % (seconds * 1000))
        print('cpu_ms=%.3f' % (cpu * 1000))
        print('points=%d' % out.GetNumberOfPoints())
        print('triangles=%d' % out.GetNumberOfPolys())
    elif mode == 'decimate':
        original, ours, threads = sys.argv[2], sys.argv[3], int(sys.argv[4])
        vtk.vtkSMPTools.Initialize(threads)
        po, to = load(original)
        poly = vtk.vtkPolyData()
        points = vtk.vtkPoints()
        points.SetData(numpy_support.numpy_to_vtk(po.astype(np.float32), deep=True))
        poly.SetPoints(points)
        cells = vtk.vtkCellArray()
        offsets = numpy_support.numpy_to_vtk(np.arange(0, 3 * len(to) + 1, 3, dtype=np.int64),
                                             deep=True)
        conn = numpy_support.numpy_to_vtk(to.ravel().astype(np.int64), deep=True)
        cells.SetData(offsets, conn)
        poly.SetPolys(cells)

        def make():
            f = vtk.vtkQuadricDecimation()
            f.SetInputData(poly)
            f.SetTargetReduction(2.0 / 3.0)
            return f

        seconds, _, out = time_filter(make, 1)
        vp = numpy_support.vtk_to_numpy(out.GetPoints().GetData()).astype(np.float64)
        vt = numpy_support.vtk_to_numpy(out.GetPolys().GetConnectivityArray()).reshape(-1, 3)
        ps, ts = load(ours)
        print('ms=%.3f' % (seconds * 1000))
        print('triangles=%d' % len(vt))
        for name, (p, t) in (('vtk', (vp, vt)), ('ours', (ps, ts))):
            worst, p999 = hausdorff(po, to, p, t, 0.35)
            print('hausdorff_%s=%.4f' % (name, worst))
            print('p999_%s=%.4f' % (name, p999))


if __name__ == '__main__':
    main()
