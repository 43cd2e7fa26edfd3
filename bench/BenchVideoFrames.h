#pragma once
// Noisy 1920 x 1080 frames for the video benchmarks: smooth gradients and a
// moving shape with sensor noise on top, as a rendered volume looks.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Foundation/Voxels/Raster.h"

namespace BenchVideo {

constexpr int kWidth = 1920, kHeight = 1080, kDistinct = 24;

// Smooth gradients and shapes with sensor noise on top, as a rendered
// volume with its noise looks; each frame moves a little.
inline std::vector<Raster> MakeFrames() {
  std::vector<Raster> frames;
  uint32_t state = 99;
  for (int f = 0; f < kDistinct; ++f) {
    Raster frame = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(kWidth, kHeight, 1));
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = frame.GetScanLinePtr(y);
      for (int x = 0; x < kWidth; ++x) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 27) - 16;
        const int dx = x - 960 - 8 * f, dy = y - 540;
        const int blob = (dx * dx + dy * dy) < 300 * 300 ? 120 : 0;
        row[3 * x + 0] = static_cast<uint8_t>(std::clamp(30 + x / 16 + blob + noise, 0, 255));
        row[3 * x + 1] = static_cast<uint8_t>(std::clamp(20 + y / 8 + blob / 2 + noise, 0, 255));
        row[3 * x + 2] = static_cast<uint8_t>(std::clamp(60 + (x + y) / 24 + noise, 0, 255));
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace BenchVideo
