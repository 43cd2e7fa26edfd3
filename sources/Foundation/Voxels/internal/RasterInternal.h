#pragma once
// Helpers shared by the Raster units: bounds-checked row addressing and the
// one place where voxel buffers are allocated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Raster;

namespace Voxels {

// Row addressing over a raster's buffer, padded (aligned) or unpadded. Row
// answers null for a row outside the size or one that does not fit the
// buffer, so no caller reads or writes past it.
struct RowView {
  RowView(const Raster& raster, bool aligned);
  uint8_t* Row(int y, int z) const;

  uint8_t* base = nullptr;
  size_t length = 0;      // bytes the buffer holds
  uint64_t stride = 0;    // bytes from one row to the next
  uint64_t rowBytes = 0;  // voxel bytes of one row (no padding)
  int height = 0;
  int depth = 0;
};

// Rows of a box inside a large raster lie a page or more apart, where the
// hardware prefetcher does not follow; asking for a row a few rows ahead keeps
// several misses in flight. Row (y, z) of the box [yLo, yHi) x [.., zHi)
// advanced by `ahead` rows; false past the box's last row.
inline bool RowAhead(int y, int z, int ahead, int yLo, int yHi, int zHi, int& ay, int& az) {
  const int height = yHi - yLo;
  const int index = y - yLo + ahead;
  az = z + index / height;
  ay = yLo + index % height;
  return az < zHi;
}
constexpr int kRowsAhead = 16;

// Asks for the cache lines of up to 1 KiB at p (read or write).
template <int Write>
inline void PrefetchBytes(const uint8_t* p, size_t bytes) {
  if (!p) return;
  const size_t n = bytes < 1024 ? bytes : 1024;
  for (size_t k = 0; k < n; k += 64) __builtin_prefetch(p + k, Write, 0);
}

// A zero-filled buffer of `bytes`, or null with an error line naming `what`
// when the size is absurd (beyond physical memory) or the allocation fails.
std::shared_ptr<std::vector<uint8_t>> AllocateRasterBuffer(uint64_t bytes, const char* what);
// The same as a buffer of its own, for owners that decide where it goes when
// its last raster drops it.
std::unique_ptr<std::vector<uint8_t>> AllocateRasterVector(uint64_t bytes, const char* what);

}  // namespace Voxels
