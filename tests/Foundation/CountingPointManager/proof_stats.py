"""The proofreading estimate recomputed with numpy: arguments R (regions in
the box), n (regions visited) and the corrected counts of the sampled
regions; prints the mean, the standard deviation over the sample (divided by
its size) and the half-width of the confidence interval of the mean region
count, sqrt((R - n) / (R - 1)) * sd / sqrt(n) * t with t = 4.3 below 30
visited regions and 1.96 from 30 on."""
import sys

import numpy as np


def main(args):
    regions, visited = int(args[0]), int(args[1])
    sample = np.array([float(a) for a in args[2:]])
    mean = sample.mean()
    sd = sample.std(ddof=0)
    t = 4.3 if visited < 30 else 1.96
    error = np.sqrt((regions - visited) / (regions - 1)) * sd / np.sqrt(visited) * t
    print("%.17g %.17g %.17g" % (mean, sd, error))


if __name__ == "__main__":
    main(sys.argv[1:])
