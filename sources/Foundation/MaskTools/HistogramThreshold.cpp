/*
 * Scores each possible split of the histogram in one sweep and returns the best. Suffix sums for
 * the bright class are prepared first, from the top bin down; the sweep then grows the dark class
 * bin by bin, so each split costs constant time. One scoring lambda serves both classes, and their
 * two scores are added.
 */
#include "Foundation/MaskTools/HistogramThreshold.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

int ComputeHistogramThreshold(const std::vector<double>& histogram) {
  const size_t n = histogram.size();
  if (n < 2) return 0;
  std::vector<double> bins(n);
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = histogram[i];
    bins[i] = std::isfinite(v) && v > 0.0 ? v : 0.0;
    total += bins[i];
  }
  if (!(total > 0.0)) return 0;
  const double fltMin = static_cast<double>(FLT_MIN);
  const double fltMax = static_cast<double>(FLT_MAX);
  // The prior's weight: with it this large the prior variance dominates any
  // class that holds more than a negligible share.
  const double nu = fltMax + total;
  const double kappa = fltMin + total;
  const size_t candidates = n - 1;
  // Suffix sums of weight, first and second moment for the bright class.
  std::vector<double> brightWeight(candidates), brightMoment(candidates), brightSquare(candidates);
  double w = 0.0, m = 0.0, q = 0.0;
  // Entry i - 1 receives the sums of bins i to n - 1, so entry k describes the class above a split
  // at k. Stopping at 1 also keeps the unsigned index from wrapping.
  for (size_t i = n - 1; i >= 1; --i) {
    const double x = static_cast<double>(i);
    w += bins[i];
    m += bins[i] * x;
    q += bins[i] * x * x;
    brightWeight[i - 1] = w;
    brightMoment[i - 1] = m;
    brightSquare[i - 1] = q;
  }
  auto classScore = [&](double weightSum, double moment, double square, double otherWeight,
                        double& weight) {
    // The floor keeps the logarithm and the division finite for an empty class. Its log is about
    // -87, so at a total of 1000 its term is about -87000 and the split loses.
    weight = std::max(weightSum, fltMin);
    const double other = std::max(otherWeight, fltMin);
    const double share = weight / (weight + other);
    const double mean = moment / weight;
    const double scatter = square - weight * mean * mean;
    const double variance =
        std::max((nu * share * 484.0 + scatter) / (weight + nu * share), fltMin);
    return std::log(weight) * (2.0 * weight + kappa) -
           (std::log(variance) * weight + scatter / variance);
  };
  double darkWeight = 0.0, darkMoment = 0.0, darkSquare = 0.0;
  double best = -INFINITY;
  int threshold = 0;
  for (size_t k = 0; k < candidates; ++k) {
    const double x = static_cast<double>(k);
    darkWeight += bins[k];
    darkMoment += bins[k] * x;
    darkSquare += bins[k] * x * x;
    double w0 = 0.0, w1 = 0.0;
    const double score =
        classScore(darkWeight, darkMoment, darkSquare, brightWeight[k], w0) +
        classScore(brightWeight[k], brightMoment[k], brightSquare[k], darkWeight, w1);
    // Bins {4, 0, 0, 4} give equal sums for k = 0, 1 and 2; the strict comparison keeps 0.
    if (score > best) {
      best = score;
      threshold = static_cast<int>(k);
    }
  }
  return threshold;
}
