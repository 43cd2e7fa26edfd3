#pragma once
// Known pictures as texture containers, for the tests, the fuzz seeds and
// the benchmark.

#include <cstdint>
#include <string>

#include "SBFramework/SBTexture/SBPVR.h"

namespace VelmoraTest {

// Texel (x, y) of mip level `level`, channel c; y counts rows from the top of
// the picture (the file's row order).
inline uint8_t PatternTexel(uint32_t level, uint32_t face, uint32_t x, uint32_t y, int c) {
  switch (c) {
    case 0: return static_cast<uint8_t>(x * 3 + level * 40 + face * 7);
    case 1: return static_cast<uint8_t>(y * 5 + level * 17);
    case 2: return static_cast<uint8_t>((x ^ y) + face * 31);
    default: return static_cast<uint8_t>(255 - ((x + y) & 63));
  }
}

// The image bytes of a whole file: every level, every face, rows top first.
inline std::string PatternData(SB::PVR::Format format, uint32_t width, uint32_t height,
                               uint32_t faces, uint32_t levels) {
  const int channels = SB::PVR::BytesPerTexel(format);
  std::string data;
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t w = width >> level ? width >> level : 1;
    const uint32_t h = height >> level ? height >> level : 1;
    for (uint32_t face = 0; face < faces; ++face)
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          for (int c = 0; c < channels; ++c)
            data.push_back(static_cast<char>(PatternTexel(level, face, x, y, c)));
  }
  return data;
}

inline std::string PatternFile(SB::PVR::Format format, uint32_t width, uint32_t height,
                               uint32_t faces, uint32_t levels) {
  return SB::PVR::Write(format, width, height, faces, levels,
                        PatternData(format, width, height, faces, levels));
}

}  // namespace VelmoraTest
