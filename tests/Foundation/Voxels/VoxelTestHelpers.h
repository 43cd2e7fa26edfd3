#pragma once
// Small helpers for raster tests: typed sample access through the padded
// layout, and filling a raster from a function of (x, y, z, channel).

#include <cstdint>
#include <cstring>
#include <functional>

#include "Foundation/Voxels/Raster.h"

namespace VoxelTest {

inline size_t SampleOffset(const Raster& r, int x, int y, int z, int c) {
  const size_t bps = static_cast<size_t>(Raster::GetBytesPerSample(r.GetDataType()));
  const size_t channels = static_cast<size_t>(Raster::GetChannelCount(r.GetDataType()));
  return (static_cast<size_t>(z) * r.GetSize().y + y) * r.GetScanLineSizeAligned() +
         (static_cast<size_t>(x) * channels + c) * bps;
}

template <typename T>
T Get(const Raster& r, int x, int y, int z, int c = 0) {
  T v;
  std::memcpy(&v, r.GetData() + SampleOffset(r, x, y, z, c), sizeof v);
  return v;
}

template <typename T>
void Set(Raster& r, int x, int y, int z, int c, T v) {
  std::memcpy(r.GetData() + SampleOffset(r, x, y, z, c), &v, sizeof v);
}

// Fills every sample of r with f(x, y, z, c) (converted to T).
template <typename T, typename F>
void Fill(Raster& r, F f) {
  const glm::ivec3 s = r.GetSize();
  const int channels = Raster::GetChannelCount(r.GetDataType());
  for (int z = 0; z < s.z; ++z)
    for (int y = 0; y < s.y; ++y)
      for (int x = 0; x < s.x; ++x)
        for (int c = 0; c < channels; ++c) Set<T>(r, x, y, z, c, static_cast<T>(f(x, y, z, c)));
}

// A raster of the type and size filled with f.
template <typename T, typename F>
Raster Make(Raster::DataType type, glm::ivec3 size, F f) {
  Raster r = Raster::ConstructEmpty(type, size);
  Fill<T>(r, f);
  return r;
}

}  // namespace VoxelTest
