#!/usr/bin/python3
"""Answers ray queries with VTK's OBB tree, for the collision-mesh tests.

Input (little-endian binary, written by the test):
  uint32 vertex count V, uint32 triangle count T, uint32 ray count R,
  V x 3 float32 positions, T x 3 int32 indices,
  R x 6 float32 rays (origin x, y, z, direction x, y, z).
Output (text, one line per ray): the number of triangles the half-line
crosses up to `length` times the direction, and the nearest crossing's
parameter t in units of |direction| (or -1 when nothing is crossed).
"""
import struct
import sys

import numpy as np
import vtk
from vtk.util import numpy_support


def main():
    source, target, length = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(source, "rb") as f:
        data = f.read()
    vertex_count, triangle_count, ray_count = struct.unpack_from("<III", data, 0)
    offset = 12
    positions = np.frombuffer(data, "<f4", vertex_count * 3, offset).reshape(-1, 3)
    offset += vertex_count * 12
    indices = np.frombuffer(data, "<i4", triangle_count * 3, offset).reshape(-1, 3)
    offset += triangle_count * 12
    rays = np.frombuffer(data, "<f4", ray_count * 6, offset).reshape(-1, 6).astype(np.float64)

    points = vtk.vtkPoints()
    points.SetData(numpy_support.numpy_to_vtk(positions.astype(np.float64), deep=True))
    cells = np.hstack([np.full((triangle_count, 1), 3, np.int64), indices.astype(np.int64)])
    polys = vtk.vtkCellArray()
    polys.SetCells(triangle_count, numpy_support.numpy_to_vtkIdTypeArray(cells.ravel(), deep=True))
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(points)
    mesh.SetPolys(polys)

    tree = vtk.vtkOBBTree()
    tree.SetDataSet(mesh)
    # A tiny tolerance: the default would count triangles whose edge passes
    # near the ray as crossed.
    tree.SetTolerance(1e-12)
    tree.BuildLocator()

    hits = vtk.vtkPoints()
    ids = vtk.vtkIdList()
    lines = []
    for ray in rays:
        origin, direction = ray[:3], ray[3:]
        end = origin + direction * length
        hits.Reset()
        ids.Reset()
        tree.IntersectWithLine(origin, end, hits, ids)
        count = hits.GetNumberOfPoints()
        nearest = -1.0
        norm = np.linalg.norm(direction)
        for i in range(count):
            t = np.linalg.norm(np.array(hits.GetPoint(i)) - origin) / norm
            if nearest < 0 or t < nearest:
                nearest = t
        lines.append("%d %.9g" % (count, nearest))
    with open(target, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
