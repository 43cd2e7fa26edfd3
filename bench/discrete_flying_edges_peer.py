#!/usr/bin/python3
"""The peer of MeshGenerationBench: VTK's discrete flying edges (python3-vtk9)
on the same 256^3 two-label volume (raw little-endian uint16, x fastest),
labels 1 and 2, on all cores. Prints the best of three filter updates in
seconds and the triangle count."""
import sys
import time

import numpy as np
import vtk
from vtk.util import numpy_support

side = int(sys.argv[2])
labels = np.fromfile(sys.argv[1], dtype="<u2")
image = vtk.vtkImageData()
image.SetDimensions(side, side, side)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(labels, deep=True,
                                                            array_type=vtk.VTK_UNSIGNED_SHORT))
best = 1e30
triangles = 0
for _ in range(3):
    f = vtk.vtkDiscreteFlyingEdges3D()
    f.SetInputData(image)
    f.SetValue(0, 1)
    f.SetValue(1, 2)
    f.ComputeNormalsOff()
    f.ComputeGradientsOff()
    f.ComputeScalarsOn()
    start = time.perf_counter()
    f.Update()
    best = min(best, time.perf_counter() - start)
    triangles = f.GetOutput().GetNumberOfPolys()
print("%.4f %d" % (best, triangles))
