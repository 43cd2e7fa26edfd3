"""Loads one HOC file with NEURON and prints what NEURON built:

    FILE <path>
    LOADED <0 or 1>
    SECTIONS <n3d of sections[0]>,<n3d of sections[1]>,...
"""
import contextlib
import io
import sys

from neuron import h

path = sys.argv[1]
print("FILE " + path)
with contextlib.redirect_stdout(io.StringIO()):
    loaded = h.load_file(path)
print("LOADED %d" % loaded)
counts = [str(int(h.n3d(sec=s))) for s in h.allsec()]
print("SECTIONS " + ",".join(counts))
