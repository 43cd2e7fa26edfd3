"""Reads SWC files twice, with a plain parser of the format and with NEURON's
Import3d_SWC_read, and prints for each file the point count and parent links
each reader saw:

    FILE <path>
    PLAIN <count> <parent,parent,...>
    NEURON <count> <parent,parent,...>

A line the plain parser cannot read, ids that are not 1..n in order, or a
parent that does not come before its child make it print "PLAIN ERROR <why>".
"""
import contextlib
import io
import sys


def plain(path):
    parents = []
    with open(path, "rb") as f:
        for raw in f.read().decode("ascii").split("\n"):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 7:
                return "ERROR fields: " + line
            node, _type = int(fields[0]), int(fields[1])
            for v in fields[2:6]:
                float(v)
            parent = int(fields[6])
            if node != len(parents) + 1:
                return "ERROR id %d out of order" % node
            if parent != -1 and not 1 <= parent < node:
                return "ERROR parent %d of %d" % (parent, node)
            parents.append(parent)
    return "%d %s" % (len(parents), ",".join(str(p) for p in parents))


def with_neuron(path):
    from neuron import h

    h.load_file("stdlib.hoc")
    h.load_file("import3d.hoc")
    reader = h.Import3d_SWC_read()
    reader.quiet = 1
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        reader.input(path)
    if "could not" in out.getvalue():
        return "ERROR " + out.getvalue().strip()
    ids = [int(v) for v in reader.id]
    parents = [int(v) for v in reader.pid]
    if ids != list(range(1, len(ids) + 1)):
        return "ERROR ids " + ",".join(map(str, ids))
    return "%d %s" % (len(parents), ",".join(str(p) for p in parents))


for name in sys.argv[1:]:
    print("FILE " + name)
    print("PLAIN " + plain(name))
    print("NEURON " + with_neuron(name))
