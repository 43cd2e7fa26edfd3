// The patch analysis: the intensity-weighted centre and the ring-median
// radius of the brightest structure in the patch.

#include "Toolchain/Components/SWCTool/SWCPatchSnapping.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kBinStride = SWCPatchAnalysis::kRingCapacity + 1;

}  // namespace

SWCPatchAnalysis::SWCPatchAnalysis()
    : m_bins(new uint16_t[static_cast<size_t>(kSize) * kBinStride]),
      m_readBack(static_cast<size_t>(kSize) * kSize) {}

SWCPatchResult SWCPatchAnalysis::Analyse(const uint8_t* image, int stride) {
  SWCPatchResult result;
  double W = 0.0, Sc = 0.0, Sr = 0.0;
  for (int row = 0; row < kSize; ++row) {
    const uint8_t* line = image + static_cast<size_t>(row) * static_cast<size_t>(stride);
    // Whole rows summed exactly in integers first: 512 x 255^4 fits in 64
    // bits, and so does the column-weighted sum.
    uint64_t rowW = 0, rowC = 0;
    for (int column = 0; column < kSize; ++column) {
      const uint64_t v = line[column];
      const uint64_t w = v * v * v * v;
      rowW += w;
      rowC += w * static_cast<uint64_t>(column);
    }
    W += static_cast<double>(rowW);
    Sc += static_cast<double>(rowC);
    Sr += static_cast<double>(rowW) * row;
  }
  if (W == 0.0) return result;
  const int cx = static_cast<int>(Sc / W);
  const int cy = static_cast<int>(Sr / W);
  result.column = cx;
  result.row = cy;

  uint16_t* bins = m_bins.get();
  for (int k = 0; k < kSize; ++k) bins[static_cast<size_t>(k) * kBinStride] = 0;
  for (int row = 0; row < kSize; ++row) {
    const uint8_t* line = image + static_cast<size_t>(row) * static_cast<size_t>(stride);
    const int dy = row - cy;
    for (int column = 0; column < kSize; ++column) {
      const int dx = column - cx;
      const int k = static_cast<int>(std::sqrt(static_cast<float>(dx * dx + dy * dy)));
      if (k >= kSize) continue;
      uint16_t* bin = bins + static_cast<size_t>(k) * kBinStride;
      if (bin[0] < kRingCapacity) bin[1 + bin[0]++] = line[column];
    }
  }

  double ringWeight[kSize];
  double S = 0.0;
  ringWeight[0] = 0.0;
  for (int k = 1; k < kSize; ++k) {
    ringWeight[k] = 0.0;
    const uint16_t* bin = bins + static_cast<size_t>(k) * kBinStride;
    const int n = bin[0];
    if (n / k < 2) continue;
    int histogram[256];
    std::memset(histogram, 0, sizeof histogram);
    for (int i = 0; i < n; ++i) ++histogram[bin[1 + i]];
    // The median of the lit pixels' ranks: black (0) never counts towards
    // it, and a ring that never passes half stays at 0. Saturated pixels
    // (255) count like any other: a neurite drawn at full brightness is
    // where snapping matters most, and leaving its rings out would take the
    // radius from the background instead.
    int running = histogram[1];
    int median = 0;
    for (int i = 2; i <= 255; ++i) {
      running += histogram[i];
      if (running > n / 2) {
        median = i;
        break;
      }
    }
    const double m = median;
    ringWeight[k] = m * m * m * m;
    S += k * ringWeight[k];
  }
  float d = 0.0f;
  for (int k = 1; k < kSize; ++k) {
    const float kf = static_cast<float>(k);
    d += kf * kf * kf * static_cast<float>(ringWeight[k] / S);
  }
  result.radius = std::sqrt(2.0f * d);
  return result;
}
