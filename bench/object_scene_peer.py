#!/usr/bin/python3
"""scipy's cKDTree on the object-scene benchmark's cloud, as its peer.

  object_scene_peer.py DATA
DATA: int32 point count n, int32 query count m, float32 radius, then n and m
float32 xyz triples (the cloud's own frame). Prints one "name value" line per
figure: the build time (one thread), and per-query times of ball queries and
radius-bounded nearest-neighbour queries, batched (one call for all queries,
the fastest way to use it) and one call per query (as a frame loop would).
"""
import sys
import time

import numpy as np
from scipy.spatial import cKDTree


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main(path):
    with open(path, "rb") as f:
        n, m = np.frombuffer(f.read(8), dtype=np.int32)
        radius = float(np.frombuffer(f.read(4), dtype=np.float32)[0])
        points = np.frombuffer(f.read(12 * n), dtype=np.float32).reshape(n, 3).astype(np.float64)
        queries = np.frombuffer(f.read(12 * m), dtype=np.float32).reshape(m, 3).astype(np.float64)
    # leafsize 10 as the engine's tree; balanced_tree=False is cKDTree's
    # faster sliding-midpoint build, compact_nodes its default.
    build = best_of(3, lambda: cKDTree(points, leafsize=10, balanced_tree=False))
    tree = cKDTree(points, leafsize=10, balanced_tree=False)
    ball_batch = best_of(3, lambda: tree.query_ball_point(queries, radius, workers=1))
    nn_batch = best_of(3, lambda: tree.query(queries, k=1, distance_upper_bound=radius, workers=1))
    single = queries[: min(m, 20000)]

    def one_by_one():
        for q in single:
            tree.query_ball_point(q, radius)

    ball_single = best_of(3, one_by_one)
    sizes = [len(found) for found in tree.query_ball_point(queries, radius, workers=1)]
    hits = sum(1 for size in sizes if size)
    print("mean_ball %.3f" % (sum(sizes) / m))
    print("build_s %.6f" % build)
    print("ball_batch_us %.6f" % (ball_batch / m * 1e6))
    print("nn_batch_us %.6f" % (nn_batch / m * 1e6))
    print("ball_single_us %.6f" % (ball_single / len(single) * 1e6))
    print("hits %d" % hits)


if __name__ == "__main__":
    main(sys.argv[1])
