#pragma once
// The automatic threshold of a channel: the split of an intensity histogram
// (bin i holds the weight of value i) into a dark class, bins 0 ... k, and a
// bright one, bins k + 1 ... N - 1, that maximises a two-class
// log-likelihood in which each class's variance is pulled towards a prior
// of 22 grey levels squared. Returns k in 0 ... N - 2; 0 for fewer than two
// bins or a histogram without weight; among equal scores the lowest k.
// Negative or non-finite bin values count as 0.

#include <vector>

int ComputeHistogramThreshold(const std::vector<double>& histogram);
