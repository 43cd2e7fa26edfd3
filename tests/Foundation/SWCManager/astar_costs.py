"""Reads a helper graph and queries from standard input and prints networkx's
A* path length for each query (-1 when the goal cannot be reached):

    N <node count>
    P <x> <y> <z>            (N lines)
    E <a> <b> <weight>       (any number)
    Q <start> <goal>         (any number)
"""
import math
import sys

import networkx as nx

g = nx.MultiGraph()
points = []
queries = []
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "N":
        g.add_nodes_from(range(int(f[1])))
    elif f[0] == "P":
        points.append(tuple(float(v) for v in f[1:4]))
    elif f[0] == "E":
        g.add_edge(int(f[1]), int(f[2]), weight=float(f[3]))
    elif f[0] == "Q":
        queries.append((int(f[1]), int(f[2])))

for s, t in queries:
    try:
        cost = nx.astar_path_length(
            g, s, t, heuristic=lambda a, b: math.dist(points[a], points[b]), weight="weight")
    except nx.NetworkXNoPath:
        cost = -1
    print("%.12g" % cost)
