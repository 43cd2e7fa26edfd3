#!/usr/bin/python3
"""Prints the number of triangles VTK's glTF reader finds in each file."""
import sys

import vtk

for path in sys.argv[1:]:
    reader = vtk.vtkGLTFReader()
    reader.SetFileName(path)
    reader.Update()
    output = reader.GetOutput()
    it = output.NewIterator()
    it.InitTraversal()
    cells = 0
    while not it.IsDoneWithTraversal():
        block = it.GetCurrentDataObject()
        if block is not None and block.IsA("vtkPolyData"):
            cells += block.GetNumberOfPolys()
        it.GoToNextItem()
    print(cells)
