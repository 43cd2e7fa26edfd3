#pragma once
// The histogram threshold of the mask tools: the index into a list of bin
// values (counts or shares, any non-negative scale) that best splits the
// histogram into a dark and a bright class (Otsu's criterion: the largest
// between-class variance). The split lies after the returned bin: bins
// 0 ... t form the dark class. An empty list, or one without any weight,
// gives 0; ties take the lowest index. Negative or non-finite bin values
// count as 0.

#include <vector>

int HistogramThreshold(const std::vector<float>& bins);
