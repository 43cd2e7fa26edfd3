#!/usr/bin/python3
"""The VTK side of CollisionBench: BuildLocator of vtkOBBTree and
vtkModifiedBSPTree on the benchmark's mesh, best of three, one thread.

Input (little-endian): uint32 vertex count V, uint32 triangle count T,
V x 3 float32 positions, T x 3 int32 indices.
"""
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
    points.SetData(numpy_support.numpy_to_vtk(positions.astype(np.float64), deep=True))
    cells = np.hstack([np.full((triangle_count, 1), 3, np.int64), indices.astype(np.int64)])
    polys = vtk.vtkCellArray()
    polys.SetCells(triangle_count, numpy_support.numpy_to_vtkIdTypeArray(cells.ravel(), deep=True))
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(points)
    mesh.SetPolys(polys)
    mesh.BuildCells()
    return mesh


def main():
    mesh = load(sys.argv[1])
    for name, make in (("vtkOBBTree", vtk.vtkOBBTree), ("vtkModifiedBSPTree", vtk.vtkModifiedBSPTree)):
        best = float("inf")
        for _ in range(3):
            locator = make()
            locator.SetDataSet(mesh)
            # vtkModifiedBSPTree defers the build to the first query unless told not to.
            locator.SetLazyEvaluation(0)
            start = time.perf_counter()
            locator.BuildLocator()
            best = min(best, time.perf_counter() - start)
        print("  %-27s %8.3f s" % (name, best))


if __name__ == "__main__":
    main()
