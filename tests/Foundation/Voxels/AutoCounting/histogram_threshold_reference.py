#!/usr/bin/python3
"""Reference of the prior-pulled two-class histogram threshold in numpy.

Reads histograms from standard input, one per line (bin values separated by
spaces), and prints for each the index of the best split, so the engine's
threshold can be checked against an independent evaluation of the score.
"""
import sys

import numpy as np

FLT_MIN = float(np.finfo(np.float32).tiny)
FLT_MAX = float(np.finfo(np.float32).max)


def threshold(n):
    n = np.asarray(n, dtype=np.float64)
    if n.size < 2:
        return 0
    x = np.arange(n.size, dtype=np.float64)
    s = n.sum()
    nu = FLT_MAX + s
    kappa = FLT_MIN + s
    c0 = np.cumsum(n)[:-1]
    c1 = np.cumsum(n[::-1])[::-1][1:]
    w0 = np.maximum(c0, FLT_MIN)
    w1 = np.maximum(c1, FLT_MIN)
    p0 = w0 / (w0 + w1)
    p1 = w1 / (w0 + w1)
    m0 = np.cumsum(n * x)[:-1]
    m1 = np.cumsum((n * x)[::-1])[::-1][1:]
    mu0 = m0 / w0
    mu1 = m1 / w1
    q0 = np.cumsum(n * x * x)[:-1]
    q1 = np.cumsum((n * x * x)[::-1])[::-1][1:]
    d0 = q0 - w0 * mu0 * mu0
    d1 = q1 - w1 * mu1 * mu1
    v0 = np.maximum((nu * p0 * 484.0 + d0) / (w0 + nu * p0), FLT_MIN)
    v1 = np.maximum((nu * p1 * 484.0 + d1) / (nu * p1 + w1), FLT_MIN)
    f0 = np.log(w0) * (2.0 * w0 + kappa) - (np.log(v0) * w0 + d0 / v0)
    f1 = np.log(w1) * (2.0 * w1 + kappa) - (np.log(v1) * w1 + d1 / v1)
    return int(np.argmax(f0 + f1))


for line in sys.stdin:
    if line.strip():
        print(threshold([float(v) for v in line.split()]))
