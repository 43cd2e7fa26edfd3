"""Builds a cell in NEURON from an SWC file (NEURON's Import3d) or a HOC file
(the interpreter itself) and prints what NEURON made:

    LOADED <0 or 1>
    SECTIONS <count>
    POINTS <total 3-D points>
    AREA <total membrane area, %.9g>
    ROOTS <sections without a parent>

Usage: neuron_cell.py swc|hoc <path>
"""
import contextlib
import io
import sys

from neuron import h

kind, path = sys.argv[1], sys.argv[2]
quiet = io.StringIO()
with contextlib.redirect_stdout(quiet):
    if kind == "swc":
        h.load_file("stdlib.hoc")
        h.load_file("import3d.hoc")
        reader = h.Import3d_SWC_read()
        reader.input(path)
        gui = h.Import3d_GUI(reader, 0)
        gui.instantiate(None)
        loaded = 1
    else:
        loaded = int(h.load_file(path))
sections = list(h.allsec())
print("LOADED %d" % loaded)
print("SECTIONS %d" % len(sections))
print("POINTS %d" % sum(int(h.n3d(sec=s)) for s in sections))
print("AREA %.9g" % sum(seg.area() for s in sections for seg in s))
print("ROOTS %d" % sum(1 for s in sections if h.SectionRef(sec=s).has_parent() == 0))
