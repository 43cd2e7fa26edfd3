#include "Foundation/MaskTools/HistogramThreshold.h"

#include <cmath>

int HistogramThreshold(const std::vector<float>& bins) {
  const size_t n = bins.size();
  auto weightOf = [&](size_t i) {
    const double v = bins[i];
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
  };
  double total = 0.0;
  double moment = 0.0;
  for (size_t i = 0; i < n; ++i) {
    total += weightOf(i);
    moment += static_cast<double>(i) * weightOf(i);
  }
  if (n == 0 || total <= 0.0) return 0;
  double darkWeight = 0.0;
  double darkMoment = 0.0;
  double best = -1.0;
  int threshold = 0;
  for (size_t t = 0; t + 1 < n; ++t) {
    darkWeight += weightOf(t);
    darkMoment += static_cast<double>(t) * weightOf(t);
    const double brightWeight = total - darkWeight;
    if (darkWeight <= 0.0 || brightWeight <= 0.0) continue;
    const double darkMean = darkMoment / darkWeight;
    const double brightMean = (moment - darkMoment) / brightWeight;
    const double between =
        darkWeight * brightWeight * (darkMean - brightMean) * (darkMean - brightMean);
    if (between > best) {
      best = between;
      threshold = static_cast<int>(t);
    }
  }
  return threshold;
}
