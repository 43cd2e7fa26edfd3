#!/usr/bin/python3
"""The peer of MeshGenerationBench: VTK's discrete flying edges (python3-vtk9)
on the same 256^3 two-label volume (raw little-endian uint16, x fastest),
labels 1 and 2, on all cores.

The volume is loaded once; then every line "run" on standard input runs one
fresh filter update and answers "<seconds> <triangles>" on its own line, so
that the bench can alternate its own runs with the peer's round by round.
Any other line, or the end of input, ends the script."""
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
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() != "run":
        break
    f = vtk.vtkDiscreteFlyingEdges3D()
    f.SetInputData(image)
    f.SetValue(0, 1)
    f.SetValue(1, 2)
    f.ComputeNormalsOff()
    f.ComputeGradientsOff()
    f.ComputeScalarsOn()
    start = time.perf_counter()
    f.Update()
    seconds = time.perf_counter() - start
    print("%.4f %d" % (seconds, f.GetOutput().GetNumberOfPolys()), flush=True)
    # The output is dropped before the next round, as the bench drops its meshes.
    del f
