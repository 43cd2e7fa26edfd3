#!/usr/bin/python3
"""The VTK side of MeshCuttingBench: vtkClipPolyData of the benchmark's mesh
with the same plane (both sides kept, as the engine's cut gives two halves),
best of three, one thread; and the process's peak memory.

Input (little-endian): uint32 vertex count V, uint32 triangle count T,
V x 3 float32 positions, T x 3 int32 indices; then the plane's point and
normal on the command line.
"""
import resource
import struct
import sys
import time

import numpy as np
import vtk
from vtk.util import numpy_support


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    vertex_count, triangle_count = struct.unpack_from("<II", data, 0)
    positions = np.frombuffer(data, "<f4", vertex_count * 3, 8).reshape(-1, 3)
    indices = np.frombuffer(data, "<i4", triangle_count * 3, 8 + vertex_count * 12).reshape(-1, 3)
    points = vtk.vtkPoints()
    points.SetData(numpy_support.numpy_to_vtk(np.ascontiguousarray(positions), deep=True))
    cells = np.hstack([np.full((triangle_count, 1), 3, np.int64), indices.astype(np.int64)])
    polys = vtk.vtkCellArray()
    polys.SetCells(triangle_count, numpy_support.numpy_to_vtkIdTypeArray(cells.ravel(), deep=True))
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(points)
    mesh.SetPolys(polys)
    return mesh


def main():
    mesh = load(sys.argv[1])
    values = [float(v) for v in sys.argv[2:8]]
    plane = vtk.vtkPlane()
    plane.SetOrigin(*values[:3])
    plane.SetNormal(*values[3:])
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(1)
    best = float("inf")
    for _ in range(3):
        clip = vtk.vtkClipPolyData()
        clip.SetInputData(mesh)
        clip.SetClipFunction(plane)
        clip.GenerateClippedOutputOn()
        start = time.perf_counter()
        clip.Update()
        best = min(best, time.perf_counter() - start)
        kept = clip.GetOutput().GetNumberOfCells() + clip.GetClippedOutput().GetNumberOfCells()
    # The whole process's peak, input included, as the engine side reports.
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("  %-27s %8.1f ms best, process peak %d MB (%d triangles out)" %
          ("vtkClipPolyData (peer)", best * 1000.0, peak // 1024, kept))


if __name__ == "__main__":
    main()
